/*
 * Checks the static helpers that store typed values under a name in an XpIniDict and read them
 * back, reporting success as a bool. The first test writes through the helpers and reads the same
 * root, and the second reads entries of the wrong type, size or completeness. Sample then combines
 * the helpers into Load and Save, which must agree on entry names.
 */
#include "platform/data/XpSerialize.h"

#include <gtest/gtest.h>

namespace {

TEST(XpSerializeTest, WriteHelpersAddAndSet)
{
    XpIniDict root;
    EXPECT_TRUE(XpSerialize::WriteInt(&root, "Int", -5));
    EXPECT_TRUE(XpSerialize::WriteReal(&root, "Real", 2.5));
    EXPECT_TRUE(XpSerialize::WriteString(&root, "Text", "Histogram"));
    EXPECT_TRUE(XpSerialize::WritePoint(&root, "Point", XpPointTemplate<double>(1.5, -3.0)));
    EXPECT_FALSE(XpSerialize::WriteInt(&root, "Int", 9));  // taken: the earlier value stays
    // A path whose parent entry does not exist is refused; the write does not create "Missing" on
    // the way.
    EXPECT_FALSE(XpSerialize::WriteInt(&root, "Missing/Int", 9));
    EXPECT_FALSE(XpSerialize::WriteInt(nullptr, "Int", 9));

    int64_t i = 0;
    ASSERT_EQ(root.Get("Int")->GetInt64(&i), 0);
    EXPECT_EQ(i, -5);  // sign-extended
    int32_t i32 = 0;
    EXPECT_TRUE(XpSerialize::ReadInt(&root, "Int", &i32));
    EXPECT_EQ(i32, -5);
    double d = 0;
    EXPECT_TRUE(XpSerialize::ReadReal(&root, "Real", &d));
    EXPECT_EQ(d, 2.5);
    XpStringT<char> s;
    EXPECT_TRUE(XpSerialize::ReadString(&root, "Text", &s));
    EXPECT_EQ(s, "Histogram");
    XpPointTemplate<double> p;
    EXPECT_TRUE(XpSerialize::ReadPoint(&root, "Point", &p));
    EXPECT_EQ(p.x, 1.5);
    EXPECT_EQ(p.y, -3.0);
    // A point is stored as an entry with children, so a slash path reaches its x as a real.
    EXPECT_EQ(root.Get("Point/X")->GetType(), kXpIniTypeReal);
}

TEST(XpSerializeTest, ReadHelpersRefuseMissingAndOtherTypes)
{
    XpIniDict root;
    // The shift binds before the or, giving 4294967303, which does not fit in 32 bits. ReadInt
    // reports false yet still stores the low half, 7.
    ASSERT_EQ(root.Add("Wide", kXpIniTypeInt, int64_t{1} << 32 | 7), 0);
    ASSERT_EQ(root.Add("Int", kXpIniTypeInt, 3), 0);
    ASSERT_EQ(root.Add("Half", kXpIniTypeDict, 0), 0);
    ASSERT_TRUE(XpSerialize::WriteReal(root.Get("Half"), "X", 4.0));

    int32_t i32 = 99;
    EXPECT_FALSE(XpSerialize::ReadInt(&root, "Wide", &i32));
    EXPECT_EQ(i32, 7);  // the low 32 bits
    i32 = 99;
    EXPECT_FALSE(XpSerialize::ReadInt(&root, "Missing", &i32));
    EXPECT_EQ(i32, 99);
    double d = 8.0;
    EXPECT_FALSE(XpSerialize::ReadReal(&root, "Int", &d));  // no conversion
    EXPECT_EQ(d, 8.0);
    XpStringT<char> s("keep");
    EXPECT_FALSE(XpSerialize::ReadString(&root, "Int", &s));
    EXPECT_EQ(s, "keep");
    XpPointTemplate<double> p(-1, -1);
    EXPECT_FALSE(XpSerialize::ReadPoint(&root, "Half", &p));
    EXPECT_EQ(p.x, 4.0);  // x was read before "Y" was found missing
    EXPECT_EQ(p.y, -1.0);
    EXPECT_FALSE(XpSerialize::ReadPoint(&root, "Int", &p));
}

// A settings object writes itself into a fresh root and reads itself back.
class Sample : public XpSerialize {
public:
    // The && stops at the first failed read, so a missing "Quality" leaves name untouched.
    int32_t Load(XpIniElement* parent) override
    {
        return ReadInt(parent, "Quality", &quality) && ReadString(parent, "Name", &name) ? 0 : 0x8502;
    }
    // Needs a root without these names, since a write to a taken name fails and turns the result
    // into 0x8508.
    int32_t Save(XpIniElement* parent) override
    {
        return WriteInt(parent, "Quality", quality) && WriteString(parent, "Name", name) ? 0 : 0x8508;
    }
    int32_t quality = 0;
    XpStringT<char> name;
};

TEST(XpSerializeTest, SettingsObjectRoundTrip)
{
    Sample a;
    a.quality = 90;
    a.name = "Export";
    XpIniDict* root = XpIniDict::Create();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(a.Save(root), 0);
    Sample b;
    EXPECT_EQ(b.Load(root), 0);
    EXPECT_EQ(b.quality, 90);
    EXPECT_EQ(b.name, "Export");
    XpIniDict::Delete(root);
}

}  // namespace
