// Column widths are counted in characters, so labels and paths in UTF-8
// line up too; the last column is never padded.
#include "text_table.h"

#include "printable_text.h"

#include <algorithm>

namespace tbx::inspect {
namespace {

// Prints a table in two passes: the first finds each column's width from the headings and rows,
// the second prints with those widths. No cell may be wider than its measured column, because the
// padding is an unsigned subtraction.
void write_line(std::FILE *out, int indent, const std::vector<std::string> &cells,
                const std::vector<std::size_t> &widths) {
    std::fprintf(out, "%*s", indent, "");
    for (std::size_t column = 0; column < cells.size(); ++column) {
        std::fputs(cells[column].c_str(), out);
        if (column + 1 < cells.size() && column < widths.size()) {
            // In a column 6 wide, a cell of 2 characters gets 6 - 2 + 2 = 6 spaces.
            const std::size_t pad = widths[column] - display_width(cells[column]) + 2;
            std::fprintf(out, "%*s", static_cast<int>(pad), "");
        }
    }
    std::fputc('\n', out);
}

} // namespace

void TextTable::write(std::FILE *out, int indent) const {
    std::vector<std::size_t> widths(headings_.size(), 0);
    auto widen = [&widths](const std::vector<std::string> &cells) {
        // Cells beyond the last heading have no width: they are left unmeasured and printed
        // without padding.
        for (std::size_t column = 0; column < cells.size() && column < widths.size(); ++column) {
            widths[column] = std::max(widths[column], display_width(cells[column]));
        }
    };
    widen(headings_);
    std::for_each(rows_.begin(), rows_.end(), widen);
    write_line(out, indent, headings_, widths);
    for (const auto &row : rows_) {
        write_line(out, indent, row, widths);
    }
}

} // namespace tbx::inspect
