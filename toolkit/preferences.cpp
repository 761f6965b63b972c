/*
 * Wraps the platform preference store for one domain: the given identifier, or the current
 * application's when it is null. Any failure from the layer below, whether reported or thrown,
 * becomes a thrown long -1. The destructor synchronizes one last time and swallows that exception.
 */
#include "toolkit/preferences.h"

#include <cstring>

#include "platform/preferences_file.h"

namespace brek {

Preferences::Preferences() : Preferences(nullptr) {}

Preferences::Preferences(const char* identifier)
    : domain_(identifier ? identifier : platform::CurrentApplicationDomain()) {}

Preferences::~Preferences() {
  try {
    Synchronize();
  } catch (...) {
    // Nothing to report to: the owner is going away.
  }
}

// Every failure leaves the store as the long -1, whatever the layer below throws.
void Preferences::Synchronize() {
  bool synchronized = false;
  try {
    synchronized = platform::AppSynchronize(domain_);
  } catch (...) {
  }
  if (!synchronized) throw -1L;
}

void Preferences::SetString(const char* key, const char* value) {
  try {
    // A null value is stored as an empty string.
    platform::SetAppValue(key, platform::PreferenceValue(std::string(value ? value : "")),
                          domain_);
  } catch (...) {
    throw -1L;
  }
}

void Preferences::GetString(const char* key, char* buffer, size_t size) {
  std::optional<platform::PreferenceValue> value;
  try {
    value = platform::CopyAppValue(key, domain_);
  } catch (...) {
    throw -1L;
  }
  const std::string* text = value ? std::get_if<std::string>(&*value) : nullptr;
  // Fails when the key is missing, holds something other than a string, or the text with its
  // terminator needs more than size bytes; the buffer is then left untouched.
  if (text == nullptr || buffer == nullptr || text->size() + 1 > size) throw -1L;
  std::memcpy(buffer, text->c_str(), text->size() + 1);
}

}  // namespace brek
