// Allocation-failure sweeps of the INI reader and the configuration
// variables: a dictionary's creation and growth, replacing a value, loading
// a file that uses every kind of line, trimming, and the two variable
// lookups of the GUID map file.
#include "allocation_sweep.h"
#include "system_state.h"
#include "test_files.h"

#include "tamblirox.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace tbx::test {
namespace {

constexpr const char *kGuidMap = "/etc/uefi_guid_map";
// Serves both as the scratch file and as the GUID map. The section of liba.so comes twice, so
// REFRESH has to join keys read earlier, and CMD runs over two lines. Foo is what the two variable
// lookups ask for.
constexpr const char *kIniText = "# every kind of line\n"
                                 "[/usr/lib/liba.so]\n"
                                 "GUID = {0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xa, 0xb}\n"
                                 "INIT = \"Init;Quoted\"\n"
                                 "CLEAN = 'Clean'\n"
                                 "CMD = one \\\n"
                                 "two\n"
                                 "EMPTY =\n"
                                 "; a = b\n"
                                 "[Variables]\n"
                                 "Foo = 0x10 # hexadecimal\n"
                                 "[/usr/lib/liba.so]\n"
                                 "REFRESH = Refresh ; again\n";
// Recognised by its address, so the lookup and the check must use this same pointer.
constexpr const char *kDefault = "default";
// Has to differ from the 16 that Foo holds, or a lookup that fell back could not be told from one
// that worked.
constexpr uint32_t kDefaultNumber = 7;

// What a call stored for its check. It is global because the steps of a row are separate functions
// that share nothing else.
struct Results {
    dictionary *dict = nullptr;
    int32_t result = 0;
    char *text = nullptr;
    uint32_t number = 0;
};
Results g;

// Under kScratch, written out so that the call need not build it.
constexpr const char *kIniPath = "/tmp/sweeps/every_line.ini";

// The dictionary's slots as quor_dictionary_dump shows them, and its size.
std::string dictionary_text(const dictionary *d) {
    // A row may be asked for its state when no dictionary is held, so null has a text too.
    if (d == nullptr) {
        return "no dictionary\n";
    }
    char *text = nullptr;
    std::size_t size = 0;
    // The buffer and its size are final only once the stream is closed, and the buffer is then
    // ours to free.
    FILE *out = open_memstream(&text, &size);
    quor_dictionary_dump(d, out);
    std::fclose(out);
    // Count and capacity come first, so a failed growth that still changed either one shows up as
    // a changed state, even with the same entries.
    std::string shown = "dictionary " + std::to_string(d->count) + "/" +
                        std::to_string(d->capacity) + "\n" + std::string(text, size);
    std::free(text);
    return shown;
}

std::string own_dictionary() {
    return dictionary_text(g.dict);
}

// Used as a teardown and inside checks; clearing g keeps the deleted pointer from being used
// again.
void drop_dictionary() {
    quor_dictionary_del(g.dict);
    g = Results{};
}

void write_scratch_ini() {
    g = Results{};
    write_file(kIniPath, kIniText);
}

void write_guid_map() {
    g = Results{};
    write_file(kGuidMap, kIniText);
}

// Serves the rows of either file: unlink of the one that was not written just fails, and the
// result is ignored.
void remove_files() {
    unlink(kGuidMap);
    unlink(kIniPath);
}

// A new text the call returned, or failed (null or the default pointer).
Ends new_text(const char *expected) {
    // The default is the caller's constant and not heap memory, so it must be told apart before
    // the free below.
    if (g.text == nullptr || g.text == kDefault) {
        return Ends::kAsBefore;
    }
    EXPECT_STREQ(g.text, expected);
    std::free(g.text);
    return Ends::kAsSucceeded;
}

// Zero is success and -1 the one failure value accepted.
Ends stored(int32_t result) {
    if (result != 0) {
        EXPECT_EQ(result, -1);
        return Ends::kAsBefore;
    }
    return Ends::kAsSucceeded;
}

const SweepRow kRows[] = {
    {"quor_dictionary_new", nullptr, [] { g.dict = quor_dictionary_new(0); },
     [] {
         if (g.dict == nullptr) {
             return Ends::kAsBefore;
         }
         // Asking for size 0 gives 128 slots; the growth row below counts on that number.
         EXPECT_EQ(g.dict->capacity, 128);
         // Dropped here because this row has no teardown, and before the state after the run is
         // taken.
         drop_dictionary();
         return Ends::kAsSucceeded;
     },
     nullptr, nullptr},
    {"quor_dictionary_set growing a full dictionary",
     [] {
         g = Results{};
         g.dict = quor_dictionary_new(0);
         // Keys k0 to k127 take all 128 slots, so the armed call's k128 is the first that needs
         // the table to grow.
         for (int i = 0; i < 128; ++i) {
             const std::string key = std::string("k").append(std::to_string(i));
             ASSERT_EQ(quor_dictionary_set(g.dict, key.c_str(), "v"), 0);
         }
     },
     [] { g.result = quor_dictionary_set(g.dict, "k128", "v128"); },
     [] { return stored(g.result); }, drop_dictionary, own_dictionary},
    {"quor_iniparser_set replacing a value",
     [] {
         g = Results{};
         g.dict = quor_dictionary_new(0);
         // The section and the old value are stored before the failure is armed, so the call only
         // replaces: afterwards s:k must read "old" if it failed and "new" if it succeeded.
         ASSERT_EQ(quor_iniparser_set(g.dict, "s", nullptr), 0);
         ASSERT_EQ(quor_iniparser_set(g.dict, "s:k", "old"), 0);
     },
     [] { g.result = quor_iniparser_set(g.dict, "s:k", "new"); }, [] { return stored(g.result); },
     drop_dictionary, own_dictionary},
    {"quor_iniparser_load", write_scratch_ini, [] { g.dict = quor_iniparser_load(kIniPath); },
     [] {
         if (g.dict == nullptr) {
             return Ends::kAsBefore;
         }
         // Every successful load holds all that the file says.
         static const std::string whole = dictionary_text(g.dict);
         // The text to compare with is set by the first check, which belongs to a run with nothing
         // failing. A later load that reports success but lost a line differs from it.
         EXPECT_EQ(dictionary_text(g.dict), whole);
         drop_dictionary();
         return Ends::kAsSucceeded;
     },
     remove_files, nullptr},
    {"strstrip", nullptr, [] { g.text = strstrip("  a b  "); }, [] { return new_text("a b"); },
     nullptr, nullptr},
    {"getIniString", write_guid_map, [] { g.text = getIniString("Foo", kDefault); },
     [] { return new_text("0x10"); }, remove_files, nullptr},
    {"getIniU32", write_guid_map, [] { g.number = getIniU32("Foo", kDefaultNumber, 0); },
     [] {
         if (g.number == kDefaultNumber) {
             return Ends::kAsBefore;
         }
         // Foo is written as 0x10, so the prefix must be understood and the remark after it left
         // out: 0x10 is 16.
         EXPECT_EQ(g.number, 16u);
         return Ends::kAsSucceeded;
     },
     remove_files, nullptr},
};

// Test names may hold only letters, digits and underscores, so row_name turns the spaces into
// underscores: "quor_iniparser_set replacing a value" becomes
// quor_iniparser_set_replacing_a_value.
INSTANTIATE_TEST_SUITE_P(Ini, AllocationSweep, ::testing::ValuesIn(kRows),
                         [](const auto &info) { return row_name(info.param); });

} // namespace
} // namespace tbx::test
