/*
 * Reads the patch catalogue text into entries keyed by source version. ParseCatalogue splits the
 * buffer at blank lines, copies each block into its own memory buffer and hands it to
 * ParseCatalogueBlock. That method reads the block's pairs through ReadKeyValueBlock, checks the
 * required keys and version characters, and stores the result in m_entries, where FindPatch looks
 * it up. A rejected block leaves the other blocks and earlier entries untouched.
 */
#include "engine/catalogue.h"

#include <charconv>
#include <string_view>

#include "foundation/ascii_case.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "kit/buffer_line_reader.h"
#include "kit/data_buffer_memory_dynamic.h"

namespace BramPatch {

namespace {

// Strips only space characters; tabs and other blanks stay.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Versions name the temporary archive file (source + "_to_" + target), so a
// version that could step out of the temporary directory or cut the name
// short is no version.
bool IsSafeVersion(std::string_view version) {
  for (char c : version) {
    const auto byte = static_cast<unsigned char>(c);
    // Rejects both path separators and every control byte (below 0x20, and DEL); the cast to
    // unsigned char lets bytes from 0x80 up pass rather than compare as negative.
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

std::string Lookup(const std::map<std::string, std::string>& values, const char* key) {
  auto it = values.find(key);
  return it == values.end() ? std::string() : it->second;
}

// A plain decimal number, or -1.
std::int64_t LookupNumber(const std::map<std::string, std::string>& values, const char* key) {
  const std::string text = Lookup(values, key);
  std::int64_t number = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // A failed parse, any leftover character or a negative number gives -1: "42" yields 42, while
  // "42x", "-5", "+5" and "" all yield -1.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || number < 0) {
    return -1;
  }
  return number;
}

std::string LookupDigest(const std::map<std::string, std::string>& values) {
  std::string digest = Lookup(values, CATALOGUE_KEY_ARCHIVE_SHA256);
  // Exactly 64 characters, lowercased in place; one non-hex character discards the whole digest,
  // and a 63-character value gives "".
  if (digest.size() != 64) return "";
  for (char& c : digest) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return "";
  }
  return digest;
}

}  // namespace

bool PatchCatalogue::ParseCatalogue(BramDataBuffer& buffer, const std::string& server_url) {
  const std::uint64_t size = buffer.GetSize();
  const std::uint64_t position = buffer.GetPosition();
  // Measures only the bytes after the current position; the first test keeps the unsigned
  // subtraction from wrapping when the position is past the end.
  if (size > position && size - position > CATALOGUE_MAX_SIZE) {
    LogPrintf("PatchCatalogue::ParseCatalogue> catalogue of %llu bytes is larger than %llu bytes",
              static_cast<unsigned long long>(size - position),
              static_cast<unsigned long long>(CATALOGUE_MAX_SIZE));
    return false;
  }

  BufferLineReader reader(buffer);
  std::string line;
  bool accepted = false;
  for (;;) {
    do {
      reader.ReadLine(&line);
    } while (line.empty() && reader.GetEndOfData() == BRAMRESULT_OK);
    if (line.empty()) return accepted;  // the end came before another block

    BramDataBufferMemoryDynamic block;
    // Taken before writing, because the line just read may be the last one and must still go into
    // the block before the loop stops.
    bool at_end = reader.GetEndOfData() != BRAMRESULT_OK;
    for (;;) {
      // ReadLine yields lines without their break, as the blank-line tests show; restoring it lets
      // ReadKeyValueBlock split the block again. For "a: 1", "", "b: 2" the blocks hold "a: 1\n"
      // and "b: 2\n".
      line.push_back('\n');
      if (block.WriteData(line.data(), static_cast<std::uint32_t>(line.size())) != BRAMRESULT_OK) {
        return accepted;  // out of memory: what was accepted so far stays
      }
      if (at_end) break;
      reader.ReadLine(&line);
      at_end = reader.GetEndOfData() != BRAMRESULT_OK;
      if (line.empty()) break;
    }
    block.SetPosition(0);
    // A rejected block does not stop the scan; later valid blocks can still be accepted.
    if (ParseCatalogueBlock(block, server_url)) accepted = true;
    if (at_end) return accepted;
  }
}

bool PatchCatalogue::ParseCatalogueBlock(BramDataBuffer& block, const std::string& server_url) {
  std::map<std::string, std::string> values;
  if (!ReadKeyValueBlock(block, &values)) return false;

  const std::string source = Lookup(values, CATALOGUE_KEY_SOURCE);
  CatalogueEntry entry;
  entry.m_target_version = Lookup(values, CATALOGUE_KEY_TARGET);
  entry.m_patch_exe_url = Lookup(values, CATALOGUE_KEY_EXE_URL);
  entry.m_patch_data_url = Lookup(values, CATALOGUE_KEY_DATA_URL);
  // The four required keys must be present and non-empty; the release keys are optional and fall
  // back to "" or -1.
  if (source.empty() || entry.m_target_version.empty() || entry.m_patch_exe_url.empty() ||
      entry.m_patch_data_url.empty()) {
    return false;
  }
  if (!IsSafeVersion(source) || !IsSafeVersion(entry.m_target_version)) return false;
  entry.m_archive_sha256 = LookupDigest(values);
  entry.m_archive_size = LookupNumber(values, CATALOGUE_KEY_ARCHIVE_SIZE);
  entry.m_serial = LookupNumber(values, CATALOGUE_KEY_SERIAL);
  entry.m_expires = LookupNumber(values, CATALOGUE_KEY_EXPIRES);

  const std::string_view data_url = entry.m_patch_data_url;
  // Case-insensitive scheme test; any other data URL is taken as relative and joined to
  // server_url.
  if (!StartsWithNoCase(data_url, "ftp://") && !StartsWithNoCase(data_url, "http://")) {
    if (server_url.empty()) return false;
    entry.m_patch_data_url = JoinPath(server_url, data_url);
  }
  // A later block with the same source version replaces the earlier entry.
  m_entries[source] = std::move(entry);
  return true;
}

bool PatchCatalogue::ReadKeyValueBlock(BramDataBuffer& block,
                                       std::map<std::string, std::string>* values) {
  values->clear();
  BufferLineReader reader(block);
  std::string line;
  bool well_formed = true;
  do {
    reader.ReadLine(&line);
    const std::string_view text = TrimBlanks(line);
    if (text.empty()) continue;
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
      well_formed = false;
      continue;
    }
    std::string key(TrimBlanks(text.substr(0, colon)));
    for (char& c : key) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::string_view value = TrimBlanks(text.substr(colon + 1));
    // Quotes go only when both ends carry one and the value has at least two characters, so a lone
    // quote stays.
    if (value.size() > 1 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    (*values)[key] = std::string(value);
  } while (reader.GetEndOfData() == BRAMRESULT_OK);
  return well_formed;
}

const CatalogueEntry* PatchCatalogue::FindPatch(const std::string& source_version) const {
  auto it = m_entries.find(source_version);
  return it == m_entries.end() ? nullptr : &it->second;
}

}  // namespace BramPatch
