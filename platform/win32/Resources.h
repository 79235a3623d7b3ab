// A module's resources: bitmaps of 32-bit pixels and dialog templates, registered under integer ids by
// whoever builds the module (Win32Test::registerBitmapResource, registerDialogResource). LoadBitmapA/W makes
// a bitmap of a registered one; an unknown module or id fails with ERROR_RESOURCE_NAME_NOT_FOUND, as does a
// resource named by text. The system icons (LoadIconW with a null instance and IDI_HAND, IDI_QUESTION,
// IDI_EXCLAMATION or IDI_ASTERISK) are built-in 32 x 32 pictures that DrawIcon draws: a red disc with a
// white cross, a blue disc with "?", a yellow triangle with "!", a blue disc with "i"; other icons draw
// nothing.
// What it leaves out: resource files and their other kinds (strings, menus, cursors, icons of modules).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win32/Gdi.h"

#define MAKEINTRESOURCEA(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L

HBITMAP WINAPI LoadBitmapA(HINSTANCE hInstance, LPCSTR lpBitmapName);
HBITMAP WINAPI LoadBitmapW(HINSTANCE hInstance, LPCWSTR lpBitmapName);
BOOL WINAPI DrawIcon(HDC hDC, int X, int Y, HICON hIcon);

namespace Win32Platform {

// A registered dialog template's bytes; null when the module has none of that id.
const void* dialogResource(HINSTANCE module, LPCWSTR id);
// What a module's linked resource script gives it on the desktop: a module registers its own dialog templates
// before it first shows one. Registering an id again replaces its template.
void addDialogResource(HINSTANCE module, int id, const std::vector<uint8_t>& templateBytes);

}  // namespace Win32Platform
