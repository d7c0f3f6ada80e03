// A renderer's Web storage (page_storage.cpp): localStorage areas per origin,
// shared by the renderer's pages of that origin, and sessionStorage areas per
// page and origin, all in memory for as long as the renderer runs.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace emu::page_storage {

// What an area may hold, as the runtime counts it: the UTF-16 units of every
// key and value together (the runtime's 10 MiB of UTF-16 text).
inline constexpr size_t kQuotaUnits = 5u * 1024 * 1024;

// The items of one area, in key order (code units), as the runtime's map
// lists them for key(n).
class Area {
 public:
  std::optional<std::u16string> Get(const std::u16string& key) const;
  // False, and nothing changed, when the new value grows the area past the
  // quota; a write that does not grow it always succeeds.
  bool Set(const std::u16string& key, const std::u16string& value);
  void Remove(const std::u16string& key);
  void Clear();
  // The key at `index`, or none past the end.
  std::optional<std::u16string> Key(size_t index) const;
  size_t Length() const { return FItems.size(); }

 private:
  std::map<std::u16string, std::u16string> FItems;
  size_t FUnits = 0;
};

// The area, made empty when first asked for; it lives as long as the
// process. `browser` tells pages apart for sessionStorage.
Area& LocalArea(const std::u16string& origin);
Area& SessionArea(int browser, const std::u16string& origin);

}  // namespace emu::page_storage
