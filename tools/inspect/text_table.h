// Plain aligned text tables: a heading line and one line per row, each
// column as wide as its widest cell, two spaces apart.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tbx::inspect {

class TextTable {
  public:
    explicit TextTable(std::vector<std::string> headings) : headings_(std::move(headings)) {}

    // Cells are shown as given: the caller has made them printable.
    void add_row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
    [[nodiscard]] bool empty() const noexcept { return rows_.empty(); }

    // Writes the table, each line indented by indent spaces.
    void write(std::FILE *out, int indent = 0) const;

  private:
    std::vector<std::string> headings_;
    std::vector<std::vector<std::string>> rows_;
};

} // namespace tbx::inspect
