// Plain text to and from the Windows clipboard (CF_TEXT), for the copy and paste of the curve and gradient
// editors. Called on the thread of the editor window.
#pragma once

#include "kyxutils/KyxString.h"

namespace KYXUtils {

// Replaces the clipboard's content by the text. 0 on success, -1 when the clipboard cannot be opened or the
// text cannot be placed (the clipboard is closed again either way).
int copyTextToClipboard(const KyxString& text);
// The clipboard's text; empty when there is none or the clipboard cannot be opened.
KyxString getClipboardText();

}  // namespace KYXUtils
