// Replaces the toolkit's file and folder dialogs when a host installs it in the GUI handler. The handler does
// not own it and hands its answers back unchanged; `filter` arrives in the toolkit's wildcard form
// ("Diagram|*.dgm|All|*.*").
#pragma once

namespace KYXGUI {

class FileDialogProvider {
 public:
  virtual ~FileDialogProvider() = default;
  virtual int saveFileDialog(char* out, int outSize, const char* message, const char* filter, int flags,
                             const char* defaultExt, const char* defaultDir, const char* defaultFile) = 0;
  virtual int openFileDialog(char* out, int outSize, const char* message, const char* filter, int flags,
                             const char* defaultExt, const char* defaultDir, const char* defaultFile) = 0;
  virtual int folderDialog(char* out, int outSize, const char* message, int flags,
                           const char* defaultPath) = 0;
};

}  // namespace KYXGUI
