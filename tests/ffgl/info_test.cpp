// What a host reads from the library before it makes an instance: the info
// blocks, the parameter list, capabilities, and the answers to bad queries.
// Everything goes through plugMain; no GL context is needed for these calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"
#include "program_paths.h"

namespace {

// The 32-bit failure answer, which is also why full 64-bit results are narrowed before they are
// compared with it.
constexpr uint32_t kFail = fxhost::kFail;

// Loads a library for the length of one test. A constructor cannot hold a fatal gtest assertion,
// so a failed load is only recorded and the test body still runs on.
struct Loaded {
  fxhost::Plugin plugin;
  explicit Loaded(const char* path) {
    std::string error;
    EXPECT_TRUE(plugin.load(path, &error)) << error;
  }
};

// Call code 0 answers with an address packed in the 64-bit result, so it goes through uintptr_t
// before it becomes a pointer. The bytes are read at fixed offsets: code at 8, name at 12, type at
// 28.
const unsigned char* infoBlock(const fxhost::Plugin& p) {
  return reinterpret_cast<const unsigned char*>(static_cast<uintptr_t>(p.call(0, 0)));
}

TEST(InfoBlock, AsciiPluginIdentity) {
  Loaded l(FX_PLUGIN_PATH);
  const fxhost::PluginIdentity id = l.plugin.info();
  EXPECT_EQ(id.apiMajor, 2u);
  EXPECT_EQ(id.apiMinor, 1u);
  EXPECT_EQ(id.code, "Zk06");
  EXPECT_EQ(id.name, "Qor FX ASCII");
  EXPECT_TRUE(id.nameTerminated);
  EXPECT_EQ(id.type, 0u);
  EXPECT_EQ(id.versionMajor, 1u);
  EXPECT_EQ(id.versionMinor, 0u);
  EXPECT_EQ(id.description,
            "The performer drawn in dotted ASCII characters on paper (the person is found by a "
            "network that runs on the CPU inside the plug-in)");
  EXPECT_FALSE(id.about.empty());
  EXPECT_EQ(id.extendedDataSize, 0u);
  // The 12-character name is padded with NULs to the end of its 16 bytes.
  const unsigned char* block = infoBlock(l.plugin);
  // Fatal, because the loop below would otherwise read through a null pointer.
  ASSERT_NE(block, nullptr);
  // The name field starts at byte 12, so twelve characters fill bytes 12 to 23 and bytes 24 to 27
  // must be zero. Byte 28 already belongs to the type field. A name of another length needs
  // another start for this loop.
  for (int i = 12 + 12; i < 28; ++i) EXPECT_EQ(block[i], 0) << "byte " << i;
}

TEST(InfoBlock, NameOfSixteenOrMoreIsCutWithoutTerminator) {
  Loaded l(FX_TEST_LOOK_PATH);
  const unsigned char* block = infoBlock(l.plugin);
  ASSERT_NE(block, nullptr);
  // The length is given explicitly because the name fills its field: without a terminator, a plain
  // string conversion would run on into the type field.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block + 12), 16), "Qor FX Test Look");
  EXPECT_EQ(std::memcmp(block + 8, "Tst1", 4), 0);
  // Starts at a value other than the expected 0, so the check below can pass only on what was
  // copied from the block.
  uint32_t type = 99;
  std::memcpy(&type, block + 28, 4);  // the field after the name is intact
  EXPECT_EQ(type, 0u);
  EXPECT_FALSE(l.plugin.info().nameTerminated);
}

// One row as a host should see it. The type is the raw number from the plug-in: in these tables 0
// is a toggle, 1 an event, 10 a slider and 11 an option list.
struct ExpectedParam {
  const char* name;
  uint32_t type;
  float defaultValue;
  const char* group;
  std::vector<std::string> options;
};

// Compares by position, so the order of rows matters as well as their content. The size check is
// fatal only for this helper: it stops the indexing below from running past the shorter list, but
// the calling test carries on.
void expectParams(const std::vector<fxhost::ParamInfo>& params,
                  const std::vector<ExpectedParam>& expected) {
  ASSERT_EQ(params.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    const fxhost::ParamInfo& p = params[i];
    EXPECT_EQ(p.name, expected[i].name);
    EXPECT_EQ(p.type, expected[i].type);
    EXPECT_FLOAT_EQ(p.defaultValue, expected[i].defaultValue);
    EXPECT_EQ(p.group, expected[i].group);
    EXPECT_EQ(p.options, expected[i].options);
    EXPECT_TRUE(p.visible);
    EXPECT_EQ(p.rangeMin, 0.0f);
    // An option's range runs over its element indexes: six inks give a maximum of 5, and the
    // single empty option gives 0. The fmax keeps an empty option list from asking for -1. Other
    // types must span 0 to 1.
    const float wantMax = p.type == 11 ? std::fmax(float(expected[i].options.size()) - 1, 0) : 1;
    EXPECT_EQ(p.rangeMax, wantMax);
    // Each element's value must equal its index. The loop follows the values reported, so it does
    // not itself check how many there are.
    for (size_t j = 0; j < p.optionValues.size(); ++j) EXPECT_EQ(p.optionValues[j], float(j));
  }
}

TEST(ParameterList, AsciiPluginAsAHostReadsIt) {
  Loaded l(FX_PLUGIN_PATH);
  expectParams(l.plugin.params(),
               {
                   {"Columns", 10, 0.35f, "Look", {}},
                   {"Contrast", 10, 0.35f, "Look", {}},
                   {"Invert", 0, 0.0f, "Look", {}},
                   {"Ink", 11, 0.0f, "Look", {"Black", "Green", "Amber", "Blue", "Red", "White"}},
                   {"Paper", 11, 0.0f, "Look", {"Paper", "Black", "Transparent"}},
                   {"Flicker", 10, 0.2f, "Look", {}},
                   {"Scanlines", 10, 0.6f, "Look", {}},
                   {"Mix", 10, 1.0f, "Mix", {}},
                   {"Person", 11, 0.0f, "Person", {"Auto", "AI Person", "Input Alpha", "Whole Frame"}},
                   {"Edge Soft", 10, 0.25f, "Person", {}},
               });
}

// Empty option pieces count; toggles and events register 0/1 and 0; a row of
// unknown type keeps its index but is never shown, so the host finds nothing
// there; a look without the subject stage gets only "Mix" after its rows.
TEST(ParameterList, RegistrationRulesOfTheTestLook) {
  Loaded l(FX_TEST_LOOK_PATH);
  const std::vector<ExpectedParam> expected = {
      {"Half Range", 10, 0.5f, "Look", {}},
      {"No Numbers", 10, 0.25f, "", {}},
      {"Long Format", 10, 1.0f, "", {}},
      {"Gaps", 11, 1.0f, "Look", {"A", "", "B", ""}},
      {"No Options", 11, 0.0f, "Look", {""}},
      {"Toggle", 0, 1.0f, "Look", {}},
      {"Trigger", 1, 0.0f, "Look", {}},
  };
  std::vector<fxhost::ParamInfo> params = l.plugin.params();
  // Fatal, so that the resize below can only shorten the list. It drops the three common rows,
  // which are then checked by index instead.
  ASSERT_EQ(params.size(), 10u);  // seven shown look rows and three common rows
  params.resize(expected.size());
  expectParams(params, expected);
  EXPECT_EQ(l.plugin.call(5, 7), 0u) << "the unknown-type row has no name";
  EXPECT_EQ(l.plugin.callValue(15, 7), kFail);
  const struct {
    uint32_t index;
    const char* name;
  } common[] = {{8, "Mix"}, {9, "Person"}, {10, "Edge Soft"}};
  // These are plug-in indexes, not positions in the list: the unshown row keeps index 7, so "Mix"
  // has index 8 although it is the eighth entry, at position 7.
  for (const auto& c : common) {
    const char* name = reinterpret_cast<const char*>(l.plugin.call(5, c.index));
    ASSERT_NE(name, nullptr) << c.index;
    EXPECT_STREQ(name, c.name);
  }

  Loaded withoutSubject(FX_TEST_LOOK_FAILING_PATH);
  // The count is 8 although "Mix" answers at index 8, so the count is not one more than the
  // highest index in use.
  EXPECT_EQ(withoutSubject.plugin.callValue(4, 0), 8u);
  EXPECT_STREQ(reinterpret_cast<const char*>(withoutSubject.plugin.call(5, 8)), "Mix");
  EXPECT_EQ(withoutSubject.plugin.call(5, 9), 0u) << "no Person row without the subject stage";
}

// A capability that is not offered answers 0, even for a number as far out as 1000; it does not
// answer the failure value.
TEST(Capabilities, AnswersForEachCode) {
  Loaded l(FX_PLUGIN_PATH);
  const struct {
    uint32_t capability;
    uint32_t answer;
  } cases[] = {{5, 1}, {10, 1}, {11, 1}, {16, 0}, {0, 0}, {4, 0}, {12, 0}, {1000, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(l.plugin.callValue(10, c.capability), c.answer) << "capability " << c.capability;
}

// Library-wide calls with bad arguments: each answers the failure value (or a
// null pointer where the answer is a pointer) and nothing crashes.
TEST(BadInput, LibraryWideCallsFailCleanly) {
  Loaded l(FX_PLUGIN_PATH);
  const fxhost::Plugin& p = l.plugin;
  // These local structs stand for the argument blocks that the plug-in reads through an address,
  // so field order and widths must match what it expects.
  struct Element {
    uint32_t param, element;
  };
  struct Range {
    uint32_t param;
    float min, max;
  };
  struct TextOut {
    uint32_t param;
    char* address;
    uint32_t maxToWrite;
  };
  char buffer[8];
  // Both are the first value past the end: parameter 3 has six elements, 0 to 5, and the plug-in
  // has ten parameters, 0 to 9.
  Element badElement{3, 6}, badParamElement{10, 0};
  // The -5 is a marker that shows afterwards whether the refused query wrote to the block.
  Range badRange{10, -5.0f, -5.0f};
  // The second block is itself readable and names a valid parameter; only the text address inside
  // it is bad, so the plug-in has to check that pointer separately.
  TextOut badGroup{10, buffer, 8}, smallAddress{0, reinterpret_cast<char*>(uintptr_t(16)), 8};
  const struct {
    const char* what;
    uint32_t code;
    uint64_t input;
    uint64_t expected;
  } cases[] = {
      {"retired initialise", 1, 0, kFail},
      {"retired 3", 3, 0, kFail},
      {"retired 11", 11, 0, kFail},
      {"retired 12", 12, 0, kFail},
      {"retired 14", 14, 0, kFail},
      {"unassigned 24", 24, 0, kFail},
      {"unassigned 30", 30, 0, kFail},
      {"above the highest code", 52, 0, kFail},
      {"far above", 0x7FFFFFFF, 0, kFail},
      {"name out of range", 5, 10, 0},
      {"name far out of range", 5, 0xFFFFFFFF, 0},
      {"default out of range", 6, 10, kFail},
      {"type out of range", 15, 10, kFail},
      {"element count out of range", 31, 10, kFail},
      {"usage out of range", 32, 10, kFail},
      {"element name, element out of range", 35, uintptr_t(&badElement), 0},
      {"element name, parameter out of range", 35, uintptr_t(&badParamElement), 0},
      {"element name, null", 35, 0, 0},
      {"element name, small integer", 35, 3, 0},
      {"element value, element out of range", 36, uintptr_t(&badElement), kFail},
      {"element value, small integer", 36, 2, kFail},
      {"range out of range", 41, uintptr_t(&badRange), kFail},
      {"range, null", 41, 0, kFail},
      {"visibility out of range", 45, 10, kFail},
      {"group out of range", 50, uintptr_t(&badGroup), kFail},
      {"group, small integer", 50, 5, kFail},
      {"group, null", 50, 0, kFail},
      {"group, small address inside", 50, uintptr_t(&smallAddress), kFail},
      {"host info, null", 39, 0, kFail},
      {"host info, small integer", 39, 7, kFail},
      {"instantiate, null viewport", 18, 0, kFail},
      {"instantiate, small integer", 18, 640, kFail},
      {"thumbnail", 42, 0, kFail},
  };
  for (const auto& c : cases) {
    const uint64_t result = p.call(c.code, c.input);
    // Failure is a 32-bit value, so only the low half is compared. A null answer is compared over
    // all 64 bits, since a pointer whose low half alone is zero is not null.
    if (c.expected == kFail)
      EXPECT_EQ(static_cast<uint32_t>(result), kFail) << c.what;
    else
      EXPECT_EQ(result, c.expected) << c.what;
  }
  EXPECT_EQ(badRange.min, -5.0f) << "a failed range query writes nothing";
}

TEST(GroupText, CopiesAtMostMaxToWriteWithoutTerminator) {
  Loaded l(FX_PLUGIN_PATH);
  struct TextOut {
    uint32_t param;
    char* address;
    uint32_t maxToWrite;
  };
  // The cases are a limit below the text length (3 of the 4 letters of "Look"), a limit above it,
  // an exact fit and a limit of zero, which must still succeed and write nothing.
  const struct {
    uint32_t param;
    uint32_t maxToWrite;
    const char* written;
  } cases[] = {{0, 3, "Loo"}, {0, 16, "Look"}, {8, 6, "Person"}, {7, 0, ""}};
  for (const auto& c : cases) {
    char buffer[20];
    // The filler makes an unwanted terminator visible. The buffer is larger than the biggest
    // limit, 16, so the byte after the text can always be read.
    std::memset(buffer, '#', sizeof buffer);
    TextOut out{c.param, buffer, c.maxToWrite};
    EXPECT_EQ(l.plugin.callValue(50, uintptr_t(&out)), 0u);
    // Measured on the expected text, because the buffer holds no terminator to stop at.
    const size_t n = std::strlen(c.written);
    EXPECT_EQ(std::string(buffer, n), c.written);
    EXPECT_EQ(buffer[n], '#') << "no terminator after " << c.written;
  }
}

// Answers where hosts written for the SDK could rely on its defaults (the
// decisions are in docs/host-behaviours.md): a parameter that is not an
// option has one element, named "" with value 0; asking for a thumbnail
// writes the size 0 x 0 and answers "none".
TEST(SdkDefaults, ElementsOfPlainParametersAndTheMissingThumbnail) {
  Loaded l(FX_PLUGIN_PATH);
  struct ElementRef {
    uint32_t param, element;
  };
  // 0 Columns (slider), 2 Invert (toggle), 3 Ink (option, six elements).
  EXPECT_EQ(l.plugin.callValue(31, 0), 1u);
  EXPECT_EQ(l.plugin.callValue(31, 2), 1u);
  EXPECT_EQ(l.plugin.callValue(31, 3), 6u);
  // The only element of a plain parameter, the first one past it, and the third ink, counted from
  // 0.
  const ElementRef plain{0, 0}, beyond{0, 1}, option{3, 2};
  const char* name = reinterpret_cast<const char*>(l.plugin.callPtr(35, &plain));
  // An empty name must be a real pointer to an empty string; a null pointer is the answer for an
  // element that does not exist, as checked below.
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "");
  // The answer carries the bits of a float, and 0.0f has all bits clear, so it can be compared
  // with integer 0.
  EXPECT_EQ(l.plugin.callValue(36, reinterpret_cast<uintptr_t>(&plain)), 0u) << "0.0f";
  EXPECT_EQ(l.plugin.callPtr(35, &beyond), 0u);
  EXPECT_EQ(l.plugin.callValue(36, reinterpret_cast<uintptr_t>(&beyond)), kFail);
  name = reinterpret_cast<const char*>(l.plugin.callPtr(35, &option));
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "Amber");

  struct Thumbnail {
    uint32_t width, height;
    void* rgba;
  } thumbnail{64, 48, nullptr};
  // The call answers failure and yet writes its block, unlike the failed range query. The size
  // starts at 64 x 48 so that the zeros below prove the write.
  EXPECT_EQ(l.plugin.callValue(42, reinterpret_cast<uintptr_t>(&thumbnail)), kFail);
  EXPECT_EQ(thumbnail.width, 0u);
  EXPECT_EQ(thumbnail.height, 0u);
}

TEST(HostInfo, AcceptedWithMissingTexts) {
  Loaded l(FX_PLUGIN_PATH);
  struct HostInfo {
    const char* name;
    const char* version;
  };
  // The last name is a small integer posing as a pointer: reading it as text would crash, yet the
  // call must still succeed.
  const HostInfo infos[] = {{"Headless", "1.0"}, {nullptr, nullptr}, {reinterpret_cast<const char*>(12), "2"}};
  for (const HostInfo& info : infos) EXPECT_EQ(l.plugin.callValue(39, uintptr_t(&info)), 0u);
  // Library-wide set-up and tear-down run in this order and must both succeed with no instance
  // made in between.
  EXPECT_EQ(l.plugin.callValue(34, 0), 0u);  // initialise
  EXPECT_EQ(l.plugin.callValue(2, 0), 0u);   // deinitialise
}

}  // namespace
