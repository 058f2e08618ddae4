"""Helpers shared by the tracking-metric tests and their oracles."""

import math
import struct

import numpy as np
from scipy.optimize import linear_sum_assignment


def bits(value):
    """The IEEE 754 bytes of a double, to compare results bit for bit."""
    return struct.pack("<d", float(value))


def forbidden_score(scores, allowed):
    """The score of the cells a maximising assignment must avoid: -(2 M + 1),
    M the sum, row by row in order, of each row's largest |score| among its
    allowed cells (0 for a row without one)."""
    total = 0.0
    for row, row_allowed in zip(scores, allowed):
        total += max((abs(s) for s, a in zip(row, row_allowed) if a), default=0.0)
    return -(2.0 * total + 1.0)


def sealed_scores(scores, allowed):
    """A G x P float64 matrix: the allowed cells' scores, every other cell the
    forbidden score (the matrix CLEAR and the switch events hand the solver)."""
    matrix = np.array(scores, dtype=np.float64).reshape(len(scores), -1)
    mask = np.array(allowed, dtype=bool).reshape(matrix.shape)
    return np.where(mask, matrix, forbidden_score(matrix.tolist(), mask.tolist()))


# ---------------------------------------------------------------------------
# CLEAR, written from its definition (SciPy solves every frame with both sides)


def clear_reference(frames, threshold):
    """CLEAR over (gt_ids, pred_ids, similarity rows) frames, straight from the
    rules: a continuity bonus for each ground truth's latest partner, cells
    below the threshold forbidden (scored far enough below every allowed
    total, see metrics_support), one maximising assignment per frame with both
    sides, forced forbidden pairs dropped."""
    last_match, present, matched, run_starts = {}, {}, {}, {}
    prev_matched, present_frag = set(), {}
    motp_sum, frag_present_only = 0.0, 0
    tp = fp = fn = idsw = num_gt = 0

    def record_presence(gt, is_matched):
        nonlocal frag_present_only
        state = present_frag.setdefault(gt, {"tracked": False, "gap": False})
        if is_matched:
            if state["tracked"] and state["gap"]:
                frag_present_only += 1
            state["tracked"], state["gap"] = True, False
        elif state["tracked"]:
            state["gap"] = True

    for gt_ids, pred_ids, similarity in frames:
        g, p = len(gt_ids), len(pred_ids)
        num_gt += g
        if g == 0:
            fp += p
            continue
        for gt in gt_ids:
            present[gt] = present.get(gt, 0) + 1
        if p == 0:
            fn += g
            for gt in gt_ids:
                record_presence(gt, False)
            continue
        largest = 0.0
        for row in similarity:
            for value in row:
                if math.isfinite(value) and value >= threshold:
                    largest = max(largest, abs(value))
        bonus = (largest + 1.0) * 1000.0
        scores = [[0.0] * p for _ in range(g)]
        allowed = [[False] * p for _ in range(g)]
        for i in range(g):
            for j in range(p):
                value = similarity[i][j]
                if not value >= threshold:
                    continue
                allowed[i][j] = True
                if gt_ids[i] in last_match and last_match[gt_ids[i]] == pred_ids[j]:
                    scores[i][j] = value + bonus
                else:
                    scores[i][j] = value
        rows, cols = linear_sum_assignment(sealed_scores(scores, allowed), maximize=True)
        now, accepted = set(), 0
        for i, j in zip(rows, cols):
            value = similarity[i][j]
            if not value >= threshold:
                continue
            motp_sum += value
            gt, pred = gt_ids[i], pred_ids[j]
            if gt in last_match and last_match[gt] != pred:
                idsw += 1
            last_match[gt] = pred
            accepted += 1
            matched[gt] = matched.get(gt, 0) + 1
            if gt not in prev_matched:
                run_starts[gt] = run_starts.get(gt, 0) + 1
            now.add(gt)
        for gt in gt_ids:
            record_presence(gt, gt in now)
        prev_matched = now
        tp += accepted
        fp += p - accepted
        fn += g - accepted

    ratios = sorted((matched.get(gt, 0) / count for gt, count in present.items()), reverse=True)
    d = max(float(tp) + float(fn), 1.0)
    penalty = 0.0 if idsw == 0 else math.log10(idsw)
    return {
        "mota": 0.0 if num_gt == 0 else 1.0 - (fn + fp + idsw) / num_gt,
        "motp": 0.0 if tp == 0 else motp_sum / tp,
        "num_frames": len(frames), "num_gt": num_gt, "num_matches": tp, "num_false_positives": fp,
        "num_misses": fn, "num_switches": idsw,
        "mt": sum(r > 0.8 for r in ratios),
        "pt": sum(0.2 <= r <= 0.8 for r in ratios),
        "ml": sum(r < 0.2 for r in ratios),
        "frag": sum(count - 1 for count in run_starts.values()),
        "moda": (tp - fp) / d,
        "smota": ((motp_sum - fp) - idsw) / d,
        "motal": ((tp - fp) - penalty) / d,
        "clr_re": tp / d,
        "clr_pr": tp / max(float(tp) + float(fp), 1.0),
        "track_ratios": ratios,
        "frag_present_only": frag_present_only,
    }


# ---------------------------------------------------------------------------
# HOTA, written from its definition (shared by tests/test_hota.py and the
# TrackEval oracle)

ALPHAS = [k * 0.05 for k in range(1, 20)]
CURVES = [
    "alphas", "hota_alphas", "deta_alphas", "assa_alphas", "loca_alphas", "hota_tp_alphas",
    "hota_fn_alphas", "hota_fp_alphas", "ass_re_alphas", "ass_pr_alphas",
]
HOTA_FIELDS = ["hota", "deta", "assa", "loca", *CURVES, "num_frames", "num_gt", "num_pred"]


def in_order(values):
    total = 0.0
    for value in values:
        total += value
    return total


def dense(frames):
    indices = {}
    for frame in frames:
        for x in frame:
            indices.setdefault(x, len(indices))
    return indices


def reference_hota(gt_ids, pred_ids, similarity):
    """Every field of the result, computed as the definition states it."""
    gmap, pmap = dense(gt_ids), dense(pred_ids)
    G, P = len(gmap), len(pmap)
    gc, pc = [0.0] * G, [0.0] * P
    frames = []
    for g_frame, p_frame, s in zip(gt_ids, pred_ids, similarity):
        gi = [gmap[x] for x in g_frame]
        pj = [pmap[x] for x in p_frame]
        for i in gi:
            gc[i] += 1.0
        for j in pj:
            pc[j] += 1.0
        frames.append((gi, pj, s))
    result = {"alphas": ALPHAS, "num_frames": len(gt_ids), "num_gt": int(in_order(gc)),
              "num_pred": int(in_order(pc))}
    if P == 0 or G == 0:
        zeros = [0.0] * 19
        result.update({name: zeros for name in CURVES[1:]})
        result.update(loca_alphas=[1.0] * 19, hota_fn_alphas=[float(result["num_gt"])] * 19,
                      hota_fp_alphas=[float(result["num_pred"])] * 19, hota=0.0, deta=0.0, assa=0.0, loca=1.0)
        return result
    potential = [[0.0] * P for _ in range(G)]
    for gi, pj, s in frames:
        if not gi or not pj:
            continue
        rows, cols = [0.0] * len(gi), [0.0] * len(pj)
        for i in range(len(gi)):
            for j in range(len(pj)):
                rows[i] += s[i][j]
                cols[j] += s[i][j]
        for i in range(len(gi)):
            for j in range(len(pj)):
                d = (rows[i] + cols[j]) - s[i][j]
                if d > 1e-10:
                    potential[gi[i]][pj[j]] += s[i][j] / d
    alignment = [[0.0] * P for _ in range(G)]
    for g in range(G):
        for p in range(P):
            d = (gc[g] + pc[p]) - potential[g][p]
            if d > 1e-10:
                alignment[g][p] = potential[g][p] / d
    tp, fn, fp, loca_sum = ([0.0] * 19 for _ in range(4))
    matches = [[[0.0] * P for _ in range(G)] for _ in range(19)]
    for gi, pj, s in frames:
        if not gi:
            fp = [x + len(pj) for x in fp]
            continue
        if not pj:
            fn = [x + len(gi) for x in fn]
            continue
        scores = [[alignment[gi[i]][pj[j]] * s[i][j] for j in range(len(pj))] for i in range(len(gi))]
        pairs = list(zip(*linear_sum_assignment(np.array(scores), maximize=True)))
        for a in range(19):
            bound = ALPHAS[a] + (-1e-9)
            count = 0.0
            for i, j in pairs:
                if s[i][j] >= bound:
                    loca_sum[a] += s[i][j]
                    count += 1.0
                    matches[a][gi[i]][pj[j]] += 1.0
            tp[a] += count
            fn[a] += len(gi) - count
            fp[a] += len(pj) - count
    curves = {name: [0.0] * 19 for name in CURVES[1:6] + CURVES[8:]}
    for a in range(19):
        curves["deta_alphas"][a] = tp[a] / max((tp[a] + fn[a]) + fp[a], 1.0)
        assa = recall = precision = 0.0
        for g in range(G):
            for p in range(P):
                m = matches[a][g][p]
                if m > 0:
                    assa += m * (m / max((gc[g] + pc[p]) - m, 1.0))
                    recall += m * (m / max(gc[g], 1.0))
                    precision += m * (m / max(pc[p], 1.0))
        t = max(tp[a], 1.0)
        curves["assa_alphas"][a] = assa / t
        curves["ass_re_alphas"][a] = recall / t
        curves["ass_pr_alphas"][a] = precision / t
        curves["loca_alphas"][a] = max(loca_sum[a], 1e-10) / max(tp[a], 1e-10)
        curves["hota_alphas"][a] = math.sqrt(curves["deta_alphas"][a] * curves["assa_alphas"][a])
    result.update(curves, hota_tp_alphas=tp, hota_fn_alphas=fn, hota_fp_alphas=fp)
    for name in ("hota", "deta", "assa", "loca"):
        result[name] = in_order(result[name + "_alphas"]) / 19.0
    return result


def hota_fields(metrics):
    return {name: getattr(metrics, name) for name in HOTA_FIELDS}


def random_hota_sequence(rng, frames, gt_pool, pred_pool, max_objects, decimals=None, duplicates=False,
                    negatives=False):
    gt_ids, pred_ids, similarity = [], [], []
    for _ in range(frames):
        n_gt = int(rng.integers(0, max_objects + 1))
        n_pred = int(rng.integers(0, max_objects + 1))
        gt = [int(x) for x in rng.choice(gt_pool, size=n_gt, replace=duplicates)]
        pred = [int(x) for x in rng.choice(pred_pool, size=n_pred, replace=duplicates)]
        s = rng.random((n_gt, n_pred))
        s[rng.random(s.shape) < 0.4] = 0.0
        if decimals is not None:
            s = np.round(s, decimals)  # ties between cells and with the thresholds
        if negatives:
            s[rng.random(s.shape) < 0.2] *= -1.0
        gt_ids.append(gt)
        pred_ids.append(pred)
        similarity.append(s.tolist())
    return gt_ids, pred_ids, similarity
