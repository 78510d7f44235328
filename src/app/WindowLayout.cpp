/*
 * Computes each settings-page row's position from kLayoutPages. Edit names are matched to
 * WatchedFolders rows, labels are numbered across pages, and browse-button names are derived from
 * edit names.
 */
#include "app/WindowLayout.h"

#include <cstring>
#include <exception>
#include <string>

#include "config/WatchedFolders.h"

namespace velarix {
namespace {

std::size_t FolderRowOfEdit(const char* edit) {
  for (std::size_t row = 0; row < WatchedFolders.size(); ++row) {
    // A linear match by name: the two tables are tied only through these strings.
    if (std::strcmp(WatchedFolders[row].edit_field, edit) == 0) return row;
  }
  std::terminate();  // the page table names an edit box the folder table lacks
}

}  // namespace

std::size_t RowCount(std::size_t page) {
  std::size_t rows = 0;
  // Counts entries up to the first null.
  while (rows < kLayoutPages[page].edits.size() && kLayoutPages[page].edits[rows] != nullptr) {
    ++rows;
  }
  return rows;
}

LayoutRow RowLayout(std::size_t page, std::size_t r) {
  if (page >= kLayoutPages.size() || r >= RowCount(page)) std::terminate();
  int label_number = 1;
  // Labels are numbered across pages: row 0 of page 2 gets 1 + 3 + 3 = 7.
  for (std::size_t before = 0; before < page; ++before) {
    label_number += static_cast<int>(RowCount(before));
  }
  const char* edit = kLayoutPages[page].edits[r];
  const int top = 32 + 48 * static_cast<int>(r);
  LayoutRow row;
  row.folder_row = FolderRowOfEdit(edit);
  row.label_number = label_number + static_cast<int>(r);
  row.label_left = 8;
  row.label_top = 13 + 48 * static_cast<int>(r);
  row.edit = {8, top, 337, 21};
  row.button = {351, top, 50, std::strcmp(edit, "EBCaminhoXMLsCancCTe") == 0 ? 22 : 21};
  return row;
}

const char* BrowseButtonName(std::size_t folder_row) {
  // Built once, on the first call; edit_field + 2 drops its first two characters, and "BT" takes
  // their place.
  static const std::array<std::string, WatchedFolders.size()> names = [] {
    std::array<std::string, WatchedFolders.size()> all;
    for (std::size_t row = 0; row < all.size(); ++row) {
      all[row] = std::string("BT") + (WatchedFolders[row].edit_field + 2);
    }
    return all;
  }();
  // at throws for a row past the table.
  return names.at(folder_row).c_str();
}

}  // namespace velarix
