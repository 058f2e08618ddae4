#include "core/masks/mask_dense.hpp"

#include <algorithm>
#include <array>
#include <bit>

#include "core/masks/byte_scan.hpp"
#include "core/masks/mask_runs.hpp"

namespace kelvane::mask {
namespace {

// The columns of a row-major band are taken this many at a time: one
// 64-bit word holds the state of a band's row.
constexpr std::uint64_t band_columns = 64;

const unsigned char* at(const ByteGrid& grid, std::uint64_t row, std::uint64_t column) noexcept {
    return grid.data + static_cast<std::ptrdiff_t>(row) * grid.row_stride +
           static_cast<std::ptrdiff_t>(column) * grid.column_stride;
}

// Every column a single byte repeated (a row stride of 0): one state per
// column.
void encode_constant_columns(const ByteGrid& grid, ChangeWriter& writer, InterruptPacer& pacer) {
    bool state = false;
    for (std::uint64_t c = 0; c < grid.columns; ++c) {
        const bool foreground = *at(grid, 0, c) != 0;
        if (foreground != state) writer.change_at(c * grid.rows);
        state = foreground;
        pacer.advance(grid.rows);
    }
}

// Each column's bytes lie next to each other (a row stride of 1, as in
// Fortran order): the run ends are found many bytes at a time.
void encode_contiguous_columns(const ByteGrid& grid, ChangeWriter& writer, InterruptPacer& pacer) {
    bool state = false;
    const std::size_t rows = grid.rows;
    for (std::uint64_t c = 0; c < grid.columns; ++c) {
        const unsigned char* const column = at(grid, 0, c);
        std::size_t r = 0;
        while ((r += find_run_end(column + r, rows - r, state)) < rows) {
            writer.change_at(c * grid.rows + r);
            state = !state;
        }
        pacer.advance(grid.rows);
    }
}

// Each row's bytes lie next to each other (a column stride of 1, as in C
// order), so a column walk would touch one cache line per pixel. The image
// is read row by row instead, in bands of 64 columns: each row of a band
// becomes a word of 64 states, and the bits where it differs from the row
// above are the run ends inside the band's columns, which are noted per
// column in row order. Then the band's columns are written out in order.
class RowBandEncoder {
public:
    RowBandEncoder(const ByteGrid& grid, ChangeWriter& writer, InterruptPacer& pacer)
        : grid_(grid), writer_(writer), pacer_(pacer) {}

    void run() {
        for (std::uint64_t first = 0; first < grid_.columns; first += band_columns) {
            const std::uint64_t width = std::min(band_columns, grid_.columns - first);
            note_changes(first, width);
            write_columns(first, width);
            pacer_.advance(grid_.rows * width);
        }
    }

private:
    std::uint64_t row_states(std::uint64_t row, std::uint64_t first, std::uint64_t width) const noexcept {
        return foreground_bits(at(grid_, row, first), width);
    }

    // changes_[j]: the rows r > 0 where column first + j differs from row r - 1.
    void note_changes(std::uint64_t first, std::uint64_t width) {
        for (std::uint64_t j = 0; j < width; ++j) changes_[j].clear();
        first_row_ = row_states(0, first, width);
        std::uint64_t previous = first_row_;
        for (std::uint64_t r = 1; r < grid_.rows; ++r) {
            const std::uint64_t states = row_states(r, first, width);
            for (std::uint64_t differ = states ^ previous; differ != 0; differ &= differ - 1)
                changes_[static_cast<std::size_t>(std::countr_zero(differ))].push_back(r);
            previous = states;
        }
        last_row_ = previous;
    }

    void write_columns(std::uint64_t first, std::uint64_t width) {
        for (std::uint64_t j = 0; j < width; ++j) {
            const std::uint64_t start = (first + j) * grid_.rows;
            const bool top = ((first_row_ >> j) & 1U) != 0;
            if (top != state_) writer_.change_at(start);
            for (const std::uint64_t r : changes_[j]) writer_.change_at(start + r);
            state_ = ((last_row_ >> j) & 1U) != 0;
        }
    }

    const ByteGrid& grid_;
    ChangeWriter& writer_;
    InterruptPacer& pacer_;
    std::array<std::vector<std::uint64_t>, band_columns> changes_;
    std::uint64_t first_row_ = 0;
    std::uint64_t last_row_ = 0;
    bool state_ = false;  // of the last pixel written
};

// Any other layout: pixel by pixel through the strides.
void encode_strided(const ByteGrid& grid, ChangeWriter& writer, InterruptPacer& pacer) {
    bool state = false;
    for (std::uint64_t c = 0; c < grid.columns; ++c) {
        const unsigned char* const column = at(grid, 0, c);
        for (std::uint64_t r = 0; r < grid.rows; ++r) {
            const bool foreground = column[static_cast<std::ptrdiff_t>(r) * grid.row_stride] != 0;
            if (foreground != state) {
                writer.change_at(c * grid.rows + r);
                state = foreground;
            }
        }
        pacer.advance(grid.rows);
    }
}

}  // namespace

Rle encode(const ByteGrid& grid, const InterruptCheck& interrupt) {
    // Counted straight from the strided memory: a broadcast array can stand
    // for far more pixels than the bytes it occupies, so no dense copy.
    if (grid.rows == 0 || grid.columns == 0) return Rle::create(grid.rows, grid.columns, {0});
    const std::uint64_t pixels = grid.rows * grid.columns;
    InterruptPacer pacer(interrupt);
    ChangeWriter writer;
    if (grid.row_stride == 0 && grid.column_stride == 0) {
        // One byte stands for every pixel.
        if (grid.data[0] != 0) writer.change_at(0);
    } else if (grid.row_stride == 0) {
        encode_constant_columns(grid, writer, pacer);
    } else if (grid.row_stride == 1) {
        encode_contiguous_columns(grid, writer, pacer);
    } else if (grid.column_stride == 1) {
        RowBandEncoder(grid, writer, pacer).run();
    } else {
        encode_strided(grid, writer, pacer);
    }
    return Rle::create(grid.rows, grid.columns, std::move(writer).finish(pixels));
}

}  // namespace kelvane::mask
