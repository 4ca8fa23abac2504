// The maths library, loaded by the first call into it rather than at every start. Only `plot`'s
// layout, `live`'s duration and parts of the linked-in libraries that ovhost's commands rarely or
// never reach (the XML library's XPath remainder, the C++ runtime's look-up and switch of the
// rounding mode around formatted floating-point conversion) call it, yet linked as usual it is
// mapped and relocated at every start: about 6 % of a short `ovhost log`. The link
// (host/CMakeLists.txt) sends those calls here (--wrap); each looks its function up once and calls
// it, so the results are the library's own, bit for bit. A function added to that list here must be
// added to the link's list too, and the other way round; a maths function called elsewhere and not
// listed brings the library back at start (tests/tool/MathLibraryTest.cpp notices).

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

void* mathLibrary() {
    static void* const handle = [] {
        void* const opened = ::dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
        if (opened == nullptr) {
            // Part of the C library itself: missing only on a broken system, and a calculation
            // cannot go on without it.
            std::fprintf(stderr, "ovhost: cannot load the maths library (%s)\n", ::dlerror());
            std::abort();
        }
        return opened;
    }();
    return handle;
}

template <typename Function>
Function* lookUp(const char* name) {
    void* const found = ::dlsym(mathLibrary(), name);
    if (found == nullptr) {
        std::fprintf(stderr, "ovhost: the maths library has no %s\n", name);
        std::abort();
    }
    return reinterpret_cast<Function*>(found);
}

} // namespace

extern "C" {

double __wrap_ceil(double x) {
    static auto* const real = lookUp<double(double)>("ceil");
    return real(x);
}

double __wrap_fmod(double x, double y) {
    static auto* const real = lookUp<double(double, double)>("fmod");
    return real(x, y);
}

int __wrap_fegetround() {
    static auto* const real = lookUp<int()>("fegetround");
    return real();
}

int __wrap_fesetround(int mode) {
    static auto* const real = lookUp<int(int)>("fesetround");
    return real(mode);
}

double __wrap_log(double x) {
    static auto* const real = lookUp<double(double)>("log");
    return real(x);
}

double __wrap_log10(double x) {
    static auto* const real = lookUp<double(double)>("log10");
    return real(x);
}

long __wrap_lround(double x) {
    static auto* const real = lookUp<long(double)>("lround");
    return real(x);
}

long long __wrap_llround(double x) {
    static auto* const real = lookUp<long long(double)>("llround");
    return real(x);
}

double __wrap_pow(double x, double y) {
    static auto* const real = lookUp<double(double, double)>("pow");
    return real(x, y);
}

} // extern "C"
