// The upload's options as a window stores them and reads them back.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/upload_options.h"

namespace {

using store = std::map<std::string, int>;

// The lookup hands back the caller's own fallback when a key is absent, so an empty map makes
// upload_options_from work from its defaults alone.
tftp_settings read_back(const store& s) {
    return upload_options_from([&s](const char* key, int fallback) {
        const auto it = s.find(key);
        return it != s.end() ? it->second : fallback;
    });
}

store written(const tftp_settings& settings) {
    store s;
    // Indexing keeps one value per key: a key listed twice would leave the later value.
    for (const upload_option_entry& e : upload_options_entries(settings)) s[e.key] = e.value;
    return s;
}

TEST(upload_options_test, WhatIsStoredComesBack) {
    // The settings travel through written and read_back, so a key spelled differently on the two
    // sides would fall back to its default and break the equality, unless the chosen value were
    // that default.
    const tftp_settings chosen{1024, 4, true, 3, 20};
    EXPECT_EQ(read_back(written(chosen)), chosen);
    EXPECT_EQ(read_back(written(tftp_settings::fast())), tftp_settings::fast());
}

TEST(upload_options_test, KeptUnderTheNamesTheLinuxWindowUses) {
    const store s = written(tftp_settings::fast());
    // The whole map is compared, so a surplus or missing key fails as surely as a wrong value.
    EXPECT_EQ(s, (store{{"upload/blksize", 1468}, {"upload/windowsize", 16}, {"upload/tsize", 1},
                        {"upload/retries", 5}, {"upload/timeout", TFTP_ANSWER_TIMEOUT}}));
    for (const upload_option_entry& e : upload_options_entries({}))
        EXPECT_EQ(e.flag, std::string(e.key) == "upload/tsize") << e.key;
}

struct damaged_case {
    const char* name;
    store stored;
};

class upload_options_damaged : public ::testing::TestWithParam<damaged_case> {};

// A store with nothing, or with a value out of range, gives the plain transfer.
TEST_P(upload_options_damaged, GivesThePlainTransfer) { EXPECT_EQ(read_back(GetParam().stored), tftp_settings{}); }

// In block_too_small the retries value of 5 sits beside a bad block size of 7, and the result
// expected is still a whole tftp_settings{}.
INSTANTIATE_TEST_SUITE_P(
    stores, upload_options_damaged,
    ::testing::Values(damaged_case{"nothing_stored", {}},
                      damaged_case{"block_too_small", {{"upload/blksize", 7}, {"upload/retries", 5}}},
                      damaged_case{"window_too_large", {{"upload/windowsize", 70000}}},
                      damaged_case{"no_time_to_answer", {{"upload/timeout", 0}}},
                      damaged_case{"resends_past_the_limit", {{"upload/retries", TFTP_RETRIES_MAX + 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
