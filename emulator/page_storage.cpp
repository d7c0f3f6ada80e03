// Web storage areas of a renderer.
#include "emulator/page_storage.h"

#include <iterator>
#include <mutex>
#include <utility>

namespace emu::page_storage {

// A missing key gives nullopt, which keeps it apart from a key stored with an empty value.
std::optional<std::u16string> Area::Get(const std::u16string& key) const {
  const auto found = FItems.find(key);
  if (found == FItems.end()) return std::nullopt;
  return found->second;
}

bool Area::Set(const std::u16string& key, const std::u16string& value) {
  const auto found = FItems.find(key);
  // The entry's present cost, key included, is already in FUnits, so subtracting it below cannot
  // wrap; a new key costs 0 before.
  const size_t before = found == FItems.end() ? 0 : key.size() + found->second.size();
  const size_t after = key.size() + value.size();
  // Replacing "ab"="cde" by "ab"="f" takes before 5 to after 3, so it passes even in a full area.
  if (after > before && FUnits - before + after > kQuotaUnits) return false;
  FUnits = FUnits - before + after;
  FItems[key] = value;
  return true;
}

void Area::Remove(const std::u16string& key) {
  const auto found = FItems.find(key);
  if (found == FItems.end()) return;
  // Must come before the erase, which invalidates `found`.
  FUnits -= key.size() + found->second.size();
  FItems.erase(found);
}

void Area::Clear() {
  FItems.clear();
  FUnits = 0;
}

// Walks the map from its start, so the cost grows with `index`; the bound check keeps the walk
// from passing the end.
std::optional<std::u16string> Area::Key(size_t index) const {
  if (index >= FItems.size()) return std::nullopt;
  return std::next(FItems.begin(), static_cast<std::ptrdiff_t>(index))->first;
}

namespace {

// Areas never go while the process runs, so that a page's reference to one
// stays good; a map's nodes keep their place.
struct Areas {
  std::mutex mutex;
  std::map<std::u16string, Area> local;
  std::map<std::pair<int, std::u16string>, Area> session;
};

// Built on the first call, which C++ makes thread-safe.
Areas& All() {
  static Areas areas;
  return areas;
}

}  // namespace

Area& LocalArea(const std::u16string& origin) {
  Areas& areas = All();
  std::lock_guard lock(areas.mutex);
  return areas.local[origin];
}

Area& SessionArea(int browser, const std::u16string& origin) {
  Areas& areas = All();
  std::lock_guard lock(areas.mutex);
  // operator[] inserts an empty area for a new browser and origin pair.
  return areas.session[{browser, origin}];
}

}  // namespace emu::page_storage
