// compute_motmetrics_switch_events() and the MotMetricsSwitchEvents class.
#include "bind/metrics/motmetrics_switches.hpp"

#include <string>
#include <utility>
#include <vector>

#include "bind/metrics/frames.hpp"
#include "bind/metrics/record_getters.hpp"
#include "bind/registry.hpp"
#include "py/declaration.hpp"
#include "py/interrupt.hpp"
#include "py/result.hpp"

namespace kelvane::bind {
namespace {

using py::Ref;
using Getters = RecordGetters<MotMetricsSwitchEventsType>;
using Events = motmetrics_switches::MotMetricsSwitchEvents;

// Takes the same path from similarity matrices to frames as compute_identity_from_similarity: the
// arguments are moved into SimilaritySequenceArguments and turned into frames. It then calls
// compute_switch_events with py::signal_check() and wraps the record in a MotMetricsSwitchEvents
// object.
Ref compute_py(IdFrames gt_ids, IdFrames pred_ids, SimilarityFrames similarity, double threshold) {
    const SimilaritySequenceArguments arguments{std::move(gt_ids), std::move(pred_ids), std::move(similarity)};
    const metrics::FrameSequence frames = arguments.frames();
    return MotMetricsSwitchEventsType::create(
        motmetrics_switches::compute_switch_events(frames, threshold, py::signal_check()));
}

// The threshold defaults to 0.5, and the ids and similarity use the same declared arguments as the
// identity functions.
constexpr auto compute_motmetrics_switch_events = py::function<&compute_py>(
    "compute_motmetrics_switch_events",
    "Compute `py-motmetrics`' `num_transfer`/`num_ascend`/`num_migrate` from\n"
    "precomputed per-frame similarity matrices.\n\n"
    "Per frame t, `similarity[t]` has one row per id of `gt_ids[t]` and one\n"
    "entry per id of `pred_ids[t]` (higher is better); a pair qualifies at or\n"
    "above `threshold`. Each object first keeps its last predicted id where\n"
    "that id is present and still qualifies; one optimal assignment pairs the\n"
    "rest. Returns a `MotMetricsSwitchEvents`.",
    gt_ids_arg, pred_ids_arg, similarity_arg,
    py::arg("threshold", py::to_double, 0.5));

// One function and its result class, returned by motmetrics_switches_entries.
constexpr py::Entry table[] = {py::entry<compute_motmetrics_switch_events>(),
                               py::class_entry<MotMetricsSwitchEventsType>()};

}  // namespace

// Each of the three counters is an unsigned 64-bit field exposed as an int through Getters::count.
// As documented, every num_migrate event is also a num_transfer event. The class defines no repr
// of its own.
PyGetSetDef* MotMetricsSwitchEventsClass::getters() {
    static PyGetSetDef table[] = {
        Getters::property<&Getters::count<&Events::num_transfer>>("num_transfer", "A hypothesis id switched which object it covers."),
        Getters::property<&Getters::count<&Events::num_ascend>>(
            "num_ascend",
            "An object whose last match was another hypothesis id is matched by a\n"
            "hypothesis id that had never been matched before."),
        Getters::property<&Getters::count<&Events::num_migrate>>("num_migrate",
                                               "A `num_transfer` where the object had never been matched before."),
        py::end_of_properties,
    };
    return table;
}

py::Entries motmetrics_switches_entries() { return table; }

}  // namespace kelvane::bind
