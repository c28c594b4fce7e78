// What bytes written to a terminal leave on its screen.
#pragma once
#include <string>
#include <vector>

namespace zobrin::cli::testing {

// One string per row, as a terminal shows the bytes (line feeds as its output processing turns
// them, carriage returns back to the first column), trailing blanks dropped, empty rows left
// out.
inline std::vector<std::string> screen(const std::string& bytes) {
  std::vector<std::string> rows(1);
  std::size_t col = 0;
  for (char c : bytes) {
    if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      rows.emplace_back();
      col = 0;
    } else {
      std::string& row = rows.back();
      if (row.size() <= col) row.resize(col + 1, ' ');
      row[col++] = c;
    }
  }
  std::vector<std::string> shown;
  for (std::string& row : rows) {
    while (!row.empty() && row.back() == ' ') row.pop_back();
    if (!row.empty()) shown.push_back(row);
  }
  return shown;
}

inline std::string joined(const std::vector<std::string>& rows) {
  std::string s;
  for (const std::string& r : rows) s += r + "\n";
  return s;
}

}  // namespace zobrin::cli::testing
