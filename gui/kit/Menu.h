// A pop-up menu of the kit. Besides its operations it keeps the texts of its items, so that the window that
// shows it can fit the menu's width to the longest one, and that width.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KYXGUI {

class Menu {
 public:
  virtual ~Menu() = default;
  virtual void AppendItem(int32_t id, const char* text, int32_t kind, int32_t enabled) = 0;
  virtual void AppendSeparator() = 0;
  virtual void EnableItem(int32_t id, int32_t enable) = 0;
  virtual void CheckItem(int32_t id, int32_t check) = 0;
  virtual int32_t menuReservedA() { return 0; }
  virtual void** menuReservedB(void** value) {
    *value = nullptr;
    return value;
  }
  virtual void menuReservedC() {}

  // The text with the most characters (the first on a tie); empty without items.
  const std::string& longestItemText() const;
  int32_t getWidth() const { return width; }
  void setWidth(int32_t w) { width = w; }

 protected:
  // Implementations call this from AppendItem.
  void rememberItem(const char* text) { itemTexts.emplace_back(text ? text : ""); }

 private:
  std::vector<std::string> itemTexts;
  int32_t width = 0;
};

}  // namespace KYXGUI
