/*
 * Tests Preferences, a string store per domain. It covers the default domain, reads that throw a
 * long -1, buffer sizing, two stores sharing one domain, and writing out to a JSON file under the
 * temporary home's Library/Preferences. It also covers refusal of keys and values that are not
 * UTF-8. Each test gets its own TempHome.
 */
#include "toolkit/preferences.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/preferences_file.h"
#include "tests/support/temp_home.h"

namespace brek {
namespace {

TEST(Preferences, AStoreWithoutIdentifierIsTheProgramsOwnDomain) {
  harkwell_test::TempHome home;
  const std::string own = platform::CurrentApplicationDomain();
  // No argument, a null identifier and the program's own domain name must all reach the same
  // store.
  Preferences implicit, explicitNull(nullptr), named(own.c_str());
  implicit.SetString(kSearchPathKey, "/a");
  char buffer[64];
  named.GetString(kSearchPathKey, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "/a");
  explicitNull.GetString(kSearchPathKey, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "/a");
}

TEST(Preferences, ReadsThatCannotBeSatisfiedThrowMinusOne) {
  harkwell_test::TempHome home;
  Preferences store("com.example.typed");
  // A number is stored under the key through the platform layer, so a string read of it cannot be
  // satisfied.
  platform::SetAppValue(kSearchPathKey, platform::PreferenceValue(12.0), "com.example.typed");
  char buffer[1024];
  EXPECT_THROW(
      try { store.GetString(kSearchPathKey, buffer, sizeof buffer); } catch (long e) {
        EXPECT_EQ(e, -1);
        throw;
      },
      long);
  // A key that was never set throws as well.
  EXPECT_THROW(store.GetString("Missing", buffer, sizeof buffer), long);
}

TEST(Preferences, AValueFitsOnlyWithItsTerminatingNul) {
  harkwell_test::TempHome home;
  Preferences store("com.example.sizes");
  char buffer[1024];
  const std::string fits(1023, 'p');
  // 1023 characters plus the NUL fill the 1024-byte buffer exactly; 1024 characters would need
  // 1025 bytes, so that read throws.
  store.SetString(kSearchPathKey, fits.c_str());
  store.GetString(kSearchPathKey, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer), fits);
  store.SetString(kSearchPathKey, std::string(1024, 'p').c_str());
  EXPECT_THROW(store.GetString(kSearchPathKey, buffer, sizeof buffer), long);
}

TEST(Preferences, TwoStoresOnOneDomainShareWritesAndDestructionSynchronizes) {
  harkwell_test::TempHome home;
  {
    Preferences writer("com.example.shared");
    writer.SetString(kSearchPathKey, "/shared");
    Preferences reader("com.example.shared");
    // The reader is made after the write; Synchronize before the read lets it pick up the writer's
    // value.
    reader.Synchronize();
    char buffer[64];
    reader.GetString(kSearchPathKey, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "/shared");
  }
  // After both stores are destroyed, the value is in the domain's file.
  EXPECT_NE(harkwell_test::ReadFileText(home.home() +
                                        "/Library/Preferences/com.example.shared.json")
                .find("/shared"),
            std::string::npos);
}

TEST(Preferences, SynchronizeFailureThrowsAndDestructionStillCompletes) {
  harkwell_test::TempHome home;
  // Library is a file, so the preferences folder cannot be created and Synchronize throws. The
  // store's destructor then runs at the end of the test without failing it.
  harkwell_test::WriteFileText(home.home() + "/Library", "a file where a folder should be");
  Preferences store("com.example.broken");
  store.SetString(kSearchPathKey, "/x");
  EXPECT_THROW(store.Synchronize(), long);
}

TEST(Preferences, TextThatIsNotUtf8FailsItsSynchronizeWithMinusOneAndIsNotStored) {
  harkwell_test::TempHome home;
  Preferences store("com.example.utf8");
  store.SetString(kSearchPathKey, "/kept");
  store.Synchronize();
  const std::pair<const char*, const char*> rejected[] = {
      {kSearchPathKey, "/bad\xff\xfe"},     // bytes UTF-8 never uses
      {kSearchPathKey, "/cut \xc3"},         // a sequence cut short
      {"Key\xe2\x82", "/x"},                // in the key
  };
  for (const auto& [key, value] : rejected) {
    // Each bad key or value is set, refused with -1 on the next Synchronize, and dropped, so the
    // earlier value stays.
    store.SetString(key, value);
    long thrown = 0;
    try {
      store.Synchronize();
    } catch (long e) {
      thrown = e;
    }
    EXPECT_EQ(thrown, -1) << value;
    store.Synchronize();  // the value was dropped, so nothing is left to fail
  }
  char buffer[64];
  store.GetString(kSearchPathKey, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "/kept");
  const std::string file =
      harkwell_test::ReadFileText(home.home() + "/Library/Preferences/com.example.utf8.json");
  EXPECT_NE(file.find("/kept"), std::string::npos) << file;
  // The bad key never reached the file.
  EXPECT_EQ(file.find("Key"), std::string::npos) << file;
}

}  // namespace
}  // namespace brek
