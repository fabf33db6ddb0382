/*
 * Checks the unusual copying of device property values: a copy, whether constructed or assigned,
 * sets all three numbers to the last of them that is not zero, and an assignment leaves the
 * target's text alone when the source's is empty. The helper valueOf builds the sources and textOf
 * makes the texts comparable. The description tests show that assigning a whole description
 * applies the same rules to the values in it.
 */
#include <gtest/gtest.h>

#include <string>

#include "protocol/DevicePropDesc.h"
#include "protocol/DevicePropValue.h"

namespace {

DevicePropValue valueOf(std::uint32_t a, std::uint32_t b, std::uint32_t c, const char16_t* text) {
    DevicePropValue value;
    value.numbers[0] = a;
    value.numbers[1] = b;
    value.numbers[2] = c;
    if (text != nullptr) {
        value.text = WideString(text);
    }
    return value;  // returned by copy elision: numbers as set
}

std::u16string textOf(const DevicePropValue& value) {
    return value.text.text();
}

}  // namespace

TEST(DevicePropValue, NewValueIsZeroAndEmpty) {
    const DevicePropValue value;
    EXPECT_EQ(value.numbers[0], 0u);
    EXPECT_EQ(value.numbers[1], 0u);
    EXPECT_EQ(value.numbers[2], 0u);
    EXPECT_TRUE(value.text.isEmpty());
}

TEST(DevicePropValue, EveryCopyEqualisesTheNumbers) {
    struct Case {
        std::uint32_t in[3];
        std::uint32_t out;
    };
    // The last non-zero number wins, not the largest: {5, 6, 0} gives 6, and {0xFFFFFFFF, 1, 0}
    // gives 1. Three zeros stay zero.
    const Case cases[] = {
        {{0, 7, 0}, 7}, {{1, 2, 3}, 3}, {{0, 0, 0}, 0},          {{5, 0, 0}, 5},
        {{5, 6, 0}, 6}, {{0, 0, 9}, 9}, {{0xFFFFFFFF, 1, 0}, 1},
    };
    for (const Case& c : cases) {
        const DevicePropValue source = valueOf(c.in[0], c.in[1], c.in[2], u"x");
        const DevicePropValue constructed(source);
        // Starts with 11, 12, 13 so that a number the assignment failed to replace would show.
        DevicePropValue assigned = valueOf(11, 12, 13, nullptr);
        assigned = source;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(constructed.numbers[i], c.out) << c.in[0] << c.in[1] << c.in[2];
            EXPECT_EQ(assigned.numbers[i], c.out) << c.in[0] << c.in[1] << c.in[2];
        }
        EXPECT_EQ(textOf(constructed), u"x");
        EXPECT_EQ(textOf(assigned), u"x");
    }
}

TEST(DevicePropValue, EmptyTextDoesNotOverwrite) {
    DevicePropValue target = valueOf(1, 1, 1, u"kept");
    target = valueOf(0, 4, 0, nullptr);
    EXPECT_EQ(textOf(target), u"kept");
    EXPECT_EQ(target.numbers[2], 4u);
    // Zeros are copied like other numbers, so the 4 goes; only an empty text is passed over.
    target = valueOf(0, 0, 0, u"new");
    EXPECT_EQ(textOf(target), u"new");
    EXPECT_EQ(target.numbers[0], 0u);
}

TEST(DevicePropDesc, NewDescriptionIsEmpty) {
    const DevicePropDesc desc;
    EXPECT_EQ(desc.propertyCode, 0);
    EXPECT_EQ(desc.dataType, 0);
    EXPECT_EQ(desc.getSet, 0);
    EXPECT_EQ(desc.formFlag, 0);
    EXPECT_EQ(desc.valueCount, 0);
    EXPECT_TRUE(desc.values.empty());
    for (const DevicePropValue* value :
         {&desc.factoryDefault, &desc.currentValue, &desc.minimum, &desc.maximum, &desc.step}) {
        EXPECT_EQ(value->numbers[0] | value->numbers[1] | value->numbers[2], 0u);
        EXPECT_TRUE(value->text.isEmpty());
    }
}

TEST(DevicePropDesc, AssignmentCopiesFieldsAndEqualisesEveryValue) {
    DevicePropDesc source;
    source.propertyCode = 0x5005;
    source.dataType = DevicePropDesc::kStringType;
    source.getSet = 1;
    source.formFlag = 2;
    source.valueCount = 3;
    source.currentValue = valueOf(0, 0, 0, u"auto");
    source.currentValue.numbers[0] = 8;  // set after the copy, so still unequal
    source.minimum.numbers[1] = 1;
    source.maximum.numbers[2] = 9;
    for (std::uint32_t i = 1; i <= 3; ++i) {
        source.values.push_back(DevicePropValue());
        // Set in place after push_back, as adding a filled value would copy it and equalise it at
        // once. Growth of the vector may still copy earlier entries; {0, 10, 0} then becomes 10,
        // 10, 10, which the checks below accept as well.
        source.values.back().numbers[1] = i * 10;
    }

    DevicePropDesc target;
    target.step = valueOf(0, 0, 0, u"old step");
    target = source;
    EXPECT_EQ(target.propertyCode, 0x5005);
    EXPECT_EQ(target.dataType, 0xFFFF);
    EXPECT_EQ(target.getSet, 1);
    EXPECT_EQ(target.formFlag, 2);
    EXPECT_EQ(target.valueCount, 3);
    EXPECT_EQ(textOf(target.currentValue), u"auto");
    // This number and the two below are read at an index that was zero in the source, so a plain
    // member-wise copy would fail here.
    EXPECT_EQ(target.currentValue.numbers[2], 8u);
    EXPECT_EQ(target.minimum.numbers[2], 1u);
    EXPECT_EQ(target.maximum.numbers[0], 9u);
    EXPECT_EQ(textOf(target.step), u"old step");  // the source's step text is empty
    ASSERT_EQ(target.values.size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(target.values[i].numbers[0], (i + 1) * 10);
        EXPECT_EQ(target.values[i].numbers[2], (i + 1) * 10);
    }
}
