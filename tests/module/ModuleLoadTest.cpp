/*
 * Loads the built module directly with dlopen and checks that MP_GetFactory is found, succeeds and
 * yields a factory that is not null, then closes the module.
 */
#include "runtime/IMpFactory.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

TEST(ModuleSmoke, LoadsAndYieldsFactory) {
    void* module = dlopen(NOTEWARDEN_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    using GetFactory = int32_t (*)(void**);
    auto getFactory = reinterpret_cast<GetFactory>(dlsym(module, "MP_GetFactory"));
    ASSERT_NE(getFactory, nullptr);
    void* factory = nullptr;
    EXPECT_EQ(getFactory(&factory), ResultOk);
    EXPECT_NE(factory, nullptr);
    dlclose(module);
}
