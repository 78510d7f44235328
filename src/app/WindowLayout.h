// The settings window's layout as both shells build it: the five pages and their rows, and every
// control's place in pixels at 96 dpi (the window's direct children relative to its client area,
// a page's controls relative to the page). A shell scales them for its screen.
#pragma once

#include <array>
#include <cstddef>

namespace velarix {

struct LayoutRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool operator==(const LayoutRect&) const = default;
};

inline constexpr int kLayoutDpi = 96;
inline constexpr char kWindowCaption[] = "Velarix para o Tessaly";
// The window's outer size, frame included.
inline constexpr int kWindowWidth = 503;
inline constexpr int kWindowHeight = 466;
// Tahoma 8 points: 11 pixels high at 96 dpi.
inline constexpr char kFontFace[] = "Tahoma";
inline constexpr int kFontPoints = 8;

inline constexpr LayoutRect kButton1Rect{39, 357, 98, 43};    // "Executar"
inline constexpr LayoutRect kBTGravarRect{335, 357, 98, 43};  // "Gravar"
inline constexpr LayoutRect kPageControl1Rect{16, 15, 449, 322};

struct LayoutPage {
  const char* name;
  const char* caption;
  std::array<const char*, 5> edits;  // the edit boxes from top to bottom; the rest are null
};

// In the order of the tabs; the first is the page shown at first.
inline constexpr std::array<LayoutPage, 5> kLayoutPages = {{
    {"TS1", "NF-e", {"EBCaminhoXMLsNFe", "EBCaminhoXMLsEventoNFe", "EBCaminhoXMLsInutNFe"}},
    {"TS2", "NFC-e", {"EBCaminhoXMLsNFCe", "EBCaminhoXMLsCancNFCe", "EBCaminhoXMLsInutNFCe"}},
    {"TS3",
     "CT-e",
     {"EBCaminhoXMLsCTe", "EBCaminhoXMLsCancCTe", "EBCaminhoXMLsCCeCTe", "EBCaminhoXMLsEventoCTe",
      "EBCaminhoXMLInutCTe"}},
    {"TS4", "MDF-e", {"EBCaminhoXMLsMDFe"}},
    {"TS5", "NF-e Entrada", {"EBCaminhoXMLsNFeCompra"}},
}};

// One row of a page: where its label starts (sized to its caption), its edit box and its
// browse button ("...").
struct LayoutRow {
  std::size_t folder_row;  // its row in WatchedFolders
  int label_number;        // L1 to L13, counted over the pages in order
  int label_left;
  int label_top;
  LayoutRect edit;
  LayoutRect button;
};

// Row r (from 0) of page p. Terminates for a row the page does not have.
LayoutRow RowLayout(std::size_t page, std::size_t r);
// How many rows page p has.
std::size_t RowCount(std::size_t page);
// The browse button's name for an edit box's: "BT" in place of "EB".
const char* BrowseButtonName(std::size_t folder_row);

}  // namespace velarix
