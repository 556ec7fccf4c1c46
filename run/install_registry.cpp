#include <charconv>

#include "foundation/ascii_case.h"
#include "foundation/registry.h"
#include "run/install_locator.h"

namespace BramPatch {
namespace {

// Subkey names are read into 260 characters, values into 260 bytes: a value
// of more than 129 UTF-16 characters is not read and counts as empty.
constexpr std::size_t REGISTRATION_NAME_CHARS = 260;
constexpr std::size_t REGISTRATION_VALUE_BYTES = 260;
// Beside the product's registrations: the highest release serial accepted.
constexpr const char* RELEASE_SERIAL_VALUE = "ReleaseSerial";

}  // namespace

std::string FindInstallPath(const std::string& productKey, const std::string& productClass) {
  const RegistryKey machine = RegistryKey::LocalMachine();
  RegistryKey products;
  if (machine.OpenKey("SOFTWARE\\Omvel\\Products\\", REGISTRY_ACCESS_READ, &products) !=
      REGISTRY_OK) {
    return std::string();
  }
  // Reading is all this needs: asking for more would fail for every user who
  // may not change the registry, before the elevated relaunch.
  RegistryKey product;
  if (products.OpenKey(productKey, REGISTRY_ACCESS_READ, &product) != REGISTRY_OK) {
    return std::string();
  }
  std::string answer;
  for (std::uint32_t index = 0;; ++index) {
    std::string name;
    if (product.EnumerateSubkey(index, REGISTRATION_NAME_CHARS, &name) != REGISTRY_OK) break;
    RegistryKey registration;
    if (product.OpenKey(name, REGISTRY_ACCESS_QUERY, &registration) != REGISTRY_OK) continue;
    std::string value;
    registration.QueryStringValue("ProductClass", REGISTRATION_VALUE_BYTES, &value);
    if (productClass.empty() || EqualsNoCase(value, productClass)) {
      value.clear();
      registration.QueryStringValue("ProductInstallPath", REGISTRATION_VALUE_BYTES, &value);
      if (!value.empty()) answer = value;
    }
  }
  return answer;
}

std::int64_t ReadAcceptedSerial(const std::string& productKey) {
  RegistryKey product;
  if (RegistryKey::LocalMachine().OpenKey("SOFTWARE\\Omvel\\Products\\" + productKey,
                                          REGISTRY_ACCESS_QUERY, &product) != REGISTRY_OK) {
    return -1;
  }
  std::string text;
  product.QueryStringValue(RELEASE_SERIAL_VALUE, REGISTRATION_VALUE_BYTES, &text);
  std::int64_t serial = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), serial);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return -1;
  return serial;
}

bool StoreAcceptedSerial(const std::string& productKey, std::int64_t serial) {
  if (serial <= ReadAcceptedSerial(productKey)) return true;
  RegistryKey product;
  if (RegistryKey::LocalMachine().CreateKey("SOFTWARE\\Omvel\\Products\\" + productKey,
                                            REGISTRY_ACCESS_SET, &product) != REGISTRY_OK) {
    return false;
  }
  return product.SetStringValue(RELEASE_SERIAL_VALUE, std::to_string(serial)) == REGISTRY_OK;
}

}  // namespace BramPatch
