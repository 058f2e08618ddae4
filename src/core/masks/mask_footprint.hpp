#pragma once
// Where a mask's foreground lies, measured from its runs alone: the pixels
// and runs it spans in run order, and its box of rows and columns. Measured
// once, these let the operations on many masks skip the pairs and runs that
// cannot meet.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kelvane::mask {

// Least and greatest column and row (inclusive) of a set of pixels.
struct PixelBox {
    std::uint64_t min_column = 0;
    std::uint64_t min_row = 0;
    std::uint64_t max_column = 0;
    std::uint64_t max_row = 0;

    [[nodiscard]] bool disjoint(const PixelBox& other) const noexcept {
        return max_column < other.min_column || other.max_column < min_column || max_row < other.min_row ||
               other.max_row < min_row;
    }
};

// Where a mask's foreground lies in run order, found in one pass over its
// runs. Only the runs that hold pixels count (odd index, length above 0).
struct Footprint {
    std::uint64_t area = 0;          // foreground pixels; 0: nothing below holds
    std::size_t first_run = 0;       // index of the first foreground run
    std::size_t last_run = 0;        // index of the last foreground run
    std::uint64_t first_pixel = 0;   // position of the first foreground pixel
    std::uint64_t end_pixel = 0;     // one past the position of the last one
    // A zero-length run other than the first or the last: the mask is not
    // written in maximal runs, and combining it run by run must keep the
    // state changes such a run makes.
    bool inner_zero_runs = false;

    [[nodiscard]] static Footprint of(std::span<const std::uint32_t> counts) noexcept;
};

// Finds a footprint from the runs given one by one in order, for code that
// produces runs (a decoder) and measures them on the way.
class FootprintBuilder {
public:
    void add(std::uint32_t run) noexcept {
        if (previous_zero_ && index_ > 1) found_.inner_zero_runs = true;
        if (index_ % 2 == 1 && run != 0) {
            if (found_.area == 0) {
                found_.first_run = index_;
                found_.first_pixel = position_;
            }
            found_.area += run;
            found_.last_run = index_;
            found_.end_pixel = position_ + run;
        }
        previous_zero_ = run == 0;
        position_ += run;
        ++index_;
    }

    [[nodiscard]] const Footprint& footprint() const noexcept { return found_; }

private:
    Footprint found_;
    std::uint64_t position_ = 0;
    std::size_t index_ = 0;
    bool previous_zero_ = false;
};

// The row `length` pixels after a pixel in row `row` of a column of h rows;
// a division only for the rare run of a column or more.
[[nodiscard]] inline std::uint64_t row_after(std::uint64_t row, std::uint64_t length, std::uint64_t h) noexcept {
    const std::uint64_t left_in_column = h - row;
    if (length < left_in_column) return row + length;
    length -= left_in_column;
    return length < h ? length : length % h;
}

// Finds the box of the foreground runs of a mask of h rows from its runs
// given one by one in order. A run that leaves its first column reaches
// the bottom of that column and the top of the next, so it spans every
// row. Two masks whose boxes are disjoint share no pixel.
class BoxBuilder {
public:
    explicit BoxBuilder(std::uint64_t h) noexcept : h_(h) {}

    void add(std::uint32_t run) noexcept {
        foreground_ = !foreground_;
        // An image of no rows has no pixel to place a run in: runs longer
        // than 0 there come only from a text not checked yet, whose check
        // refuses them afterwards.
        if (run == 0 || h_ == 0) return;
        if (foreground_) {
            if (run > h_ - row_) {
                spans_columns_ = true;
            } else {
                min_row_ = std::min(min_row_, row_);
                max_row_ = std::max(max_row_, row_ + run - 1);
            }
            if (!found_) first_pixel_ = position_;
            found_ = true;
            end_pixel_ = position_ + run;
        }
        position_ += run;
        row_ = row_after(row_, run, h_);
    }

    // The box, none without a foreground pixel. Positions grow column by
    // column: the least and greatest columns are those of the first and the
    // last foreground pixel.
    [[nodiscard]] std::optional<PixelBox> box() const noexcept {
        if (!found_) return std::nullopt;
        if (spans_columns_) return PixelBox{first_pixel_ / h_, 0, (end_pixel_ - 1) / h_, h_ - 1};
        return PixelBox{first_pixel_ / h_, min_row_, (end_pixel_ - 1) / h_, max_row_};
    }

private:
    std::uint64_t h_;
    std::uint64_t position_ = 0;
    std::uint64_t row_ = 0;
    std::uint64_t min_row_ = ~std::uint64_t{0};
    std::uint64_t max_row_ = 0;
    std::uint64_t first_pixel_ = 0;
    std::uint64_t end_pixel_ = 0;
    bool foreground_ = true;  // of the last run added; the first is background
    bool found_ = false;
    bool spans_columns_ = false;
};

// The box of the foreground runs of any run list, none without foreground.
[[nodiscard]] std::optional<PixelBox> foreground_box(std::span<const std::uint32_t> counts, std::uint64_t h) noexcept;

}  // namespace kelvane::mask
