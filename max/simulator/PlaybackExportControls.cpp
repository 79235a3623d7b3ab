/*
 * Turns a rollout window into an editor for the play settings and for channel masks kept as text
 * in the simulator component. The playback half reads the play mode and greys controls to match.
 * The mask half keeps no state of its own: it reads the text afresh, takes the current system from
 * the combo box, finds that system's word and either shows its bits as check boxes or writes one
 * bit back. The list has to be filled first, because without a selection the box functions return
 * with nothing done.
 */
#include "max/simulator/PlaybackExportControls.h"

#include <cstdio>
#include <vector>

#include "kyxutils/KyxString.h"
#include "max/simulator/SimComponentMax.h"
#include "max/simulator/SimRenderParamIds.h"
#include "max/simulator/SimRolloutControls.h"
#include "platform/host/Interface.h"
#include "platform/win32/DialogControls.h"

using namespace SimRolloutControls;

namespace {

// The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 letters, would be
// negative there and count as blanks. Tabs and line ends do count.
bool isBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

struct Word {
  size_t start, end;
};

// Half-open positions instead of copies, so that a caller can cut the text at them: "Liquid
// 8000000a" gives {0, 6} and {7, 15}. Trailing blanks add no word.
std::vector<Word> wordsOf(const std::string& text) {
  std::vector<Word> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isBlank(text[i])) ++i;
    if (i >= text.size()) break;
    const size_t start = i;
    while (i < text.size() && !isBlank(text[i])) ++i;
    words.push_back({start, i});
  }
  return words;
}

// Eight digits at most keep the shifts within 32 bits. The value is written on success alone, so a
// bad word leaves the caller's variable as it was.
bool parseHex(const std::string& word, uint32_t& value) {
  if (word.empty() || word.size() > 8) return false;
  uint32_t v = 0;
  for (char c : word) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return false;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  value = v;
  return true;
}

struct BoxBit {
  int id;
  int bit;
};
constexpr BoxBit kBoxes[] = {
    {IDC_PRT_EXPORT, ParticleExportBits::kExport},       {IDC_PRT_VELOCITY, ParticleExportBits::kVelocity},
    {IDC_PRT_SIZE, ParticleExportBits::kSize},           {IDC_PRT_AGE, ParticleExportBits::kAge},
    {IDC_PRT_COLOR, ParticleExportBits::kColor},         {IDC_PRT_ID, ParticleExportBits::kId},
    {IDC_PRT_VISCOSITY, ParticleExportBits::kViscosity},
};

SimComponentMax* simOf(IParamMap2* map) {
  return map && map->GetParamBlock() ? getSimComponent(map->GetParamBlock()->GetOwner()) : nullptr;
}

std::string maskText(SimComponentMax* sim) {
  return sim->getString("prt_expmask", 0, 0).c_str();
}

// The selected system's name; empty without a selection.
std::string selectedSystem(HWND rollout) {
  HWND combo = GetDlgItem(rollout, IDC_PRT_SYSTEMS);
  const LRESULT sel = combo ? SendMessageW(combo, CB_GETCURSEL, 0, 0) : CB_ERR;
  if (sel == CB_ERR) return {};
  // The length leaves out the terminator, which is why the buffer gets one unit more. An error is
  // negative and ends here too.
  const LRESULT length = SendMessageW(combo, CB_GETLBTEXTLEN, sel, 0);
  if (length <= 0) return {};
  std::u16string name(static_cast<size_t>(length) + 1, u'\0');
  SendMessageW(combo, CB_GETLBTEXT, sel, reinterpret_cast<LPARAM>(name.data()));
  name.resize(static_cast<size_t>(length));
  return KYXUtils::KyxString(name.c_str()).c_str();
}

}  // namespace

bool findExportMask(const std::string& text, const std::string& name, ExportMaskPlace& place) {
  const std::vector<Word> words = wordsOf(text);
  // Steps from name to name. In "Liquid 8000000a WetMap 00000000" the search for "WetMap" matches
  // at k = 2 and gives nameEnd 22, maskStart 23 and maskEnd 31. A last name without a mask is not
  // looked at.
  for (size_t k = 0; k + 1 < words.size(); k += 2) {
    if (text.compare(words[k].start, words[k].end - words[k].start, name) != 0 ||
        words[k].end - words[k].start != name.size())
      continue;
    uint32_t mask = 0;
    const Word& m = words[k + 1];
    // The first pair with the name decides: a bad mask ends the search even if the name comes
    // again later.
    if (!parseHex(text.substr(m.start, m.end - m.start), mask)) return false;
    place = {words[k].end, m.start, m.end, mask};
    return true;
  }
  return false;
}

// With mask 0x80000002, "Liquid 2 Map 4" becomes "Liquid 80000002 Map 4". The text can change
// length, so places found before the change no longer hold for later pairs.
std::string replaceExportMask(const std::string& text, const ExportMaskPlace& place, uint32_t mask) {
  char word[16];
  std::snprintf(word, sizeof word, " %08x", mask);
  return text.substr(0, place.nameEnd) + word + text.substr(place.maskEnd);
}

void updatePlaybackControls(IParamMap2* map) {
  IParamBlock2* pb = map ? map->GetParamBlock() : nullptr;
  if (!pb) return;
  const int mode = pb->GetInt(RendPB::animmode, GetCOREInterface()->GetTime());
  // In a mode other than 1 and 2 these four stay enabled while t2f and loopjnt are greyed.
  for (ParamID id : {RendPB::play_speed, RendPB::inpoffset, RendPB::playat, RendPB::inplength})
    map->Enable(id, mode != 1);
  map->Enable(RendPB::t2f, mode == 1);
  map->Enable(RendPB::loopjnt, mode == 2);
}

void fillParticleSystemList(IParamMap2* map) {
  SimComponentMax* sim = simOf(map);
  HWND combo = sim ? GetDlgItem(map->GetHWnd(), IDC_PRT_SYSTEMS) : nullptr;
  if (!combo) return;
  LRESULT sel = SendMessageW(combo, CB_GETCURSEL, 0, 0);
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  const std::string text = maskText(sim);
  const std::vector<Word> words = wordsOf(text);
  // A last name that has no mask word is still listed.
  for (size_t k = 0; k < words.size(); k += 2) {
    KYXUtils::KyxString name(text.substr(words[k].start, words[k].end - words[k].start).c_str());
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.getWide()));
  }
  if (sel == CB_ERR) sel = 0;
  // The selection is carried over as a position, read before the list was cleared. Setting it by
  // message sends no selection notice to the rollout, so the boxes are refreshed by the call
  // below.
  SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(sel), 0);
  showParticleExportMask(map);
}

void showParticleExportMask(IParamMap2* map) {
  SimComponentMax* sim = simOf(map);
  if (!sim) return;
  HWND rollout = map->GetHWnd();
  const std::string name = selectedSystem(rollout);
  if (name.empty()) return;
  ExportMaskPlace place;
  // A missing or unreadable mask shows as 0: no box is checked and the export box alone can be
  // used.
  const uint32_t mask = findExportMask(maskText(sim), name, place) ? place.mask : 0;
  const bool exporting = (mask >> ParticleExportBits::kExport) & 1;
  for (const BoxBit& b : kBoxes) {
    HWND box = GetDlgItem(rollout, b.id);
    if (!box) continue;
    SendMessageW(box, BM_SETCHECK, (mask >> b.bit) & 1 ? BST_CHECKED : BST_UNCHECKED, 0);
    // Greying does not alter the check mark: with exporting off, the other channels still show
    // their stored bits.
    bool enabled = b.bit == ParticleExportBits::kExport || exporting;
    if (b.bit == ParticleExportBits::kSize && name == "Liquid") enabled = false;
    if (b.bit == ParticleExportBits::kColor && name == "WetMap") enabled = false;
    if (b.bit == ParticleExportBits::kViscosity && name != "Liquid" && name != "WetMap") enabled = false;
    EnableWindow(box, enabled);
  }
}

void toggleParticleExportBit(IParamMap2* map, int bit) {
  SimComponentMax* sim = simOf(map);
  if (!sim) return;
  HWND rollout = map->GetHWnd();
  const std::string name = selectedSystem(rollout);
  int boxId = 0;
  for (const BoxBit& b : kBoxes)
    if (b.bit == bit) boxId = b.id;
  if (name.empty() || !boxId) return;
  const std::string text = maskText(sim);
  ExportMaskPlace place;
  if (!findExportMask(text, name, place)) return;
  // The box must already have its new state when this runs, as the bit is copied from it and not
  // flipped.
  const bool checked = SendMessageW(GetDlgItem(rollout, boxId), BM_GETCHECK, 0, 0) == BST_CHECKED;
  const uint32_t mask = checked ? place.mask | (1u << bit) : place.mask & ~(1u << bit);
  sim->setString("prt_expmask", 0, replaceExportMask(text, place, mask).c_str(), 0);
}
