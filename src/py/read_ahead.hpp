#pragma once
// Lists of numbers, of rows of numbers and of frames (ids, similarity rows,
// boxes), converted exactly as to_list, for_each_item and to_fixed convert
// them, for exact lists and tuples with less work per item.
//
// A list of boxes is scattered over the heap: each box is a list object, its
// item array and four float objects, each a likely cache miss. Reading where
// the items of the next rows are and prefetching them lets that memory
// arrive while the rows before are converted, and the conversion then uses
// those same reads instead of repeating them.
//
// Whatever was read before its turn (a row's items, a list's length) is what
// the list holds only as long as no Python code has run since. Converting an
// exact float or int runs none (nor makes an object the cycle collector
// tracks, so no collection and its finalizers can start). Any other item (a
// subclass, an object with __float__ or __index__) may run some that changes
// the list: after such an item everything read ahead is dropped and read
// again, and the rest of its own row is read only then, as the protocol
// reads it. Each item is still held by a strong reference while it is
// converted, as PySequence_GetItem holds it.
//
// Letting such a reference go can run Python code too: once the conversion
// has taken an item or a row out of its list, ours may be the last
// reference, and its __del__ (or that of an object it holds) runs when it is
// dropped. So every item and row is let go before the list's length is read
// again, never after, as the iterator protocol lets the previous item go
// before it asks for the next.
#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "py/convert.hpp"

namespace kelvane::py {

// An exact float or int: converting it to a number runs no Python code.
[[nodiscard]] inline bool is_plain_number(PyObject* object) noexcept {
    return PyFloat_CheckExact(object) || PyLong_CheckExact(object);
}

namespace detail {

inline void prefetch(const void* address) noexcept { __builtin_prefetch(address); }

// Rows of an exact list or tuple, read in two steps ahead of their
// conversion: the row object `2 * lead` places on is prefetched, and the
// items of the row `lead` places on (whose object has arrived by then) are
// read and prefetched, so that each row's misses overlap the conversion of
// the rows before it.
template <std::size_t N>
class RowsAhead {
public:
    static constexpr Py_ssize_t lead = 8;

    struct Row {
        PyObject* row;
        // The row is an exact list or tuple of N items, which are these.
        bool has_items;
        std::array<PyObject*, N> items;
    };

    explicit RowsAhead(const ExactItems& rows) noexcept : rows_(rows) {}

    // Row `index` (below `size`, the list's current length), as read ahead.
    [[nodiscard]] const Row& take(Py_ssize_t index, Py_ssize_t size) noexcept {
        if (index == begin_) {
            for (Py_ssize_t r = index; r < std::min(size, index + 2 * lead); ++r) read_row(r);
            for (Py_ssize_t r = index; r < std::min(size, index + lead); ++r) read_items(r);
        }
        if (index + 2 * lead < size) read_row(index + 2 * lead);
        if (index + lead < size) read_items(index + lead);
        return slot(index);
    }

    // Python code may have run: read again from `index` on.
    void restart_at(Py_ssize_t index) noexcept { begin_ = index; }

private:
    // Rows from the one being converted to the one 2 * lead on; a power of
    // two, so that the slot of a row is a mask away.
    static constexpr Py_ssize_t slot_count = 4 * lead;

    Row& slot(Py_ssize_t index) noexcept { return slots_[static_cast<std::size_t>(index % slot_count)]; }

    void read_row(Py_ssize_t index) noexcept {
        PyObject* const row = rows_.borrowed(index);
        prefetch(row);
        slot(index).row = row;
    }

    void read_items(Py_ssize_t index) noexcept {
        Row& row = slot(index);
        const std::optional<ExactItems> items = ExactItems::of(row.row);
        row.has_items = items && items->size() == static_cast<Py_ssize_t>(N);
        if (!row.has_items) return;
        for (std::size_t j = 0; j < N; ++j) {
            row.items[j] = items->borrowed(static_cast<Py_ssize_t>(j));
            prefetch(row.items[j]);
        }
    }

    const ExactItems& rows_;
    std::array<Row, slot_count> slots_{};
    Py_ssize_t begin_ = 0;
};

// Hints for the items after `next - 1` of a list of sequences: the object
// of the one after `next`, and the first item of `next`, whose object was
// asked for a step before. Nothing read for them is kept.
inline void prefetch_nested(const ExactItems& items, Py_ssize_t next, Py_ssize_t size) noexcept {
    if (next + 1 < size) prefetch(items.borrowed(next + 1));
    if (next >= size) return;
    const std::optional<ExactItems> inner = ExactItems::of(items.borrowed(next));
    if (inner && inner->size() > 0) prefetch(inner->borrowed(0));
}

// Converts item `index` of a list of numbers by `visit`, holding it while it
// does; whether Python code may have run, by the conversion or by letting
// the item go (which it has done on return).
template <class Visit>
[[nodiscard]] bool visit_number(const ExactItems& items, Py_ssize_t index, Visit& visit) {
    const Ref item = items.item(index);
    const bool plain = is_plain_number(item.get());
    visit(item.get());
    return !plain;
}

// One box row as to_fixed reads it.
template <std::size_t N>
[[nodiscard]] std::array<double, N> to_row(PyObject* row) {
    return to_fixed<N, double>(row, to_double);
}

// Converts the row `read` onto the end of `values`, holding it and each of
// its items while they are converted; whether Python code may have run, by a
// conversion or by letting the row or an item go (which it has done on
// return: a row that a conversion took out of its list may be ours alone).
template <std::size_t N>
[[nodiscard]] bool convert_row(const typename RowsAhead<N>::Row& read, std::vector<std::array<double, N>>& values) {
    const Ref row = Ref::borrow(read.row);
    if (!read.has_items) {
        // Not an exact list or tuple of N items: to_fixed checks and reads it
        // (a subclass's __len__ runs Python code, say).
        values.push_back(to_row<N>(row.get()));
        return true;
    }
    const ExactItems items = *ExactItems::of(row.get());
    std::array<double, N>& converted = values.emplace_back();
    bool ran_code = false;
    for (std::size_t j = 0; j < N; ++j) {
        // Once an item may have run Python code, the rest of the row is read
        // now, as to_fixed reads it.
        const Ref item = ran_code ? items.item(static_cast<Py_ssize_t>(j)) : Ref::borrow(read.items[j]);
        ran_code = ran_code || !is_plain_number(item.get());
        converted[j] = to_double(item.get());
    }
    return ran_code;
}

}  // namespace detail

// for_each_item(object, visit) where `visit` converts each item to a number
// and runs no Python code for an exact float or int (to_double, to_i64).
// Such lists (ids, similarity rows) are read in order, which the hardware
// prefetches well; their length is read again only after an item that may
// have run Python code.
template <class Visit>
void for_each_number(PyObject* object, Visit&& visit) {
    const std::optional<ExactItems> items = ExactItems::of(object);
    if (!items) return for_each_item(object, visit);
    for (Py_ssize_t i = 0, size = items->size(); i < size; ++i) {
        if (detail::visit_number(*items, i, visit)) size = items->size();
    }
}

// to_list(object, convert), with `convert` as `visit` above.
template <class T, class Convert>
[[nodiscard]] std::vector<T> to_number_list(PyObject* object, Convert&& convert) {
    const std::optional<ExactItems> items = ExactItems::of(object);
    if (!items) return to_list<T>(object, convert);
    std::vector<T> values;
    values.reserve(reservation_for(*items));
    for_each_number(object, [&](PyObject* item) { values.push_back(convert(item)); });
    return values;
}

// A list of rows of N numbers, as to_list(object, to_fixed<N, double>(row,
// to_double)) converts it; for an exact list or tuple of rows, read ahead.
template <std::size_t N>
[[nodiscard]] std::vector<std::array<double, N>> to_number_rows(PyObject* object) {
    const std::optional<ExactItems> rows = ExactItems::of(object);
    if (!rows) return to_list<std::array<double, N>>(object, detail::to_row<N>);
    std::vector<std::array<double, N>> values;
    values.reserve(reservation_for(*rows));
    detail::RowsAhead<N> ahead(*rows);
    for (Py_ssize_t i = 0, size = rows->size(); i < size; ++i) {
        if (detail::convert_row<N>(ahead.take(i, size), values)) {
            ahead.restart_at(i + 1);
            size = rows->size();
        }
    }
    return values;
}

// to_list(object, convert) over a list of sequences (frames), asking for
// the memory of the next ones while each is converted.
template <class T, class Convert>
[[nodiscard]] std::vector<T> to_nested_list(PyObject* object, Convert&& convert) {
    const std::optional<ExactItems> items = ExactItems::of(object);
    if (!items) return to_list<T>(object, convert);
    std::vector<T> values;
    values.reserve(reservation_for(*items));
    for (Py_ssize_t i = 0, size = items->size(); i < size; ++i, size = items->size()) {
        detail::prefetch_nested(*items, i + 1, size);
        const Ref item = items->item(i);
        values.push_back(convert(item.get()));
    }
    return values;
}

}  // namespace kelvane::py
