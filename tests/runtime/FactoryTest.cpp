#include "entry/MpFactory.h"

#include <gtest/gtest.h>

TEST(FactorySmoke, AnswersItsIdentifiers) {
    MpFactory factory;
    void* object = nullptr;
    EXPECT_EQ(factory.queryInterface(IID_FACTORY2, &object), ResultOk);
    EXPECT_EQ(object, &factory);
}
