"""The module frame: registration order, version, debug flag, function objects."""

import importlib.util
import inspect
import os
import re

import pytest

import kelvane
from kelvane import _kelvane

REGISTRATION_ORDER = [
    "version", "is_debug_build", "iou", "iou_matrix", "iou_3d", "iou_3d_matrix",
    "match_boxes", "match_boxes_3d", "match_masks", "mask_area", "mask_iou",
    "mask_iou_matrix", "mask_decode", "mask_encode", "mask_merge", "mask_to_bbox",
    "Mask", "compute_clear", "compute_clear_from_similarity",
    "compute_motmetrics_switch_events", "compute_identity",
    "compute_identity_from_similarity", "compute_hota", "compute_hota_from_similarity",
    "evaluate", "Accumulator", "AccumulatorResult", "Matching", "ClearMetrics",
    "MotMetricsSwitchEvents", "IdentityMetrics", "HotaMetrics", "EvaluationResult",
]

BUILT = {
    "version", "is_debug_build", "iou", "iou_matrix", "iou_3d", "iou_3d_matrix",
    "match_boxes", "match_boxes_3d", "Matching",
    "match_masks", "mask_area", "mask_iou", "mask_iou_matrix", "mask_decode",
    "mask_encode", "mask_merge", "mask_to_bbox", "Mask",
    "compute_motmetrics_switch_events", "MotMetricsSwitchEvents",
    "compute_clear", "compute_clear_from_similarity", "ClearMetrics",
    "compute_identity", "compute_identity_from_similarity", "IdentityMetrics",
    "compute_hota", "compute_hota_from_similarity", "HotaMetrics",
    "evaluate", "EvaluationResult", "Accumulator", "AccumulatorResult",
}


def test_all_lists_the_registered_names_in_registration_order():
    assert _kelvane.__all__[0] == "__version__"
    registered = _kelvane.__all__[1:]
    assert BUILT <= set(registered)
    assert registered == [name for name in REGISTRATION_ORDER if name in set(registered)]
    assert len(set(_kelvane.__all__)) == len(_kelvane.__all__)
    for name in _kelvane.__all__:
        assert hasattr(_kelvane, name)


def test_package_reexports_the_core():
    assert kelvane.__all__ == _kelvane.__all__
    for name in _kelvane.__all__:
        assert getattr(kelvane, name) is getattr(_kelvane, name)


def test_version():
    assert kelvane.version() == kelvane.__version__ == "0.3.0"
    assert type(kelvane.version()) is str


def test_is_debug_build_follows_the_build():
    # CI's sanitizer leg builds with assertions on and says so.
    expected = os.environ.get("KELVANE_EXPECT_DEBUG_BUILD") == "1"
    assert kelvane.is_debug_build() is expected


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda: kelvane.version(1), r"version\(\) takes no arguments \(1 given\)"),
        (lambda: kelvane.version(x=1), r"version\(\) takes no keyword arguments"),
        (lambda: kelvane.is_debug_build(None), r"is_debug_build\(\) takes no arguments \(1 given\)"),
    ],
)
def test_functions_without_parameters_refuse_arguments(call, message):
    # The interpreter's own text, which some versions prefix with the module.
    with pytest.raises(TypeError) as error:
        call()
    assert re.fullmatch(r"(kelvane\._kelvane\.)?" + message, str(error.value))


def test_function_objects_belong_to_the_module():
    assert kelvane.iou.__module__ == "kelvane._kelvane"
    assert kelvane.iou.__self__ is _kelvane
    assert kelvane.iou.__name__ == "iou"
    assert kelvane.Matching.__module__ == "builtins"


@pytest.mark.parametrize(
    ("function", "parameters"),
    [
        ("version", "()"),
        ("is_debug_build", "()"),
        ("iou", "(box_a, box_b, box_format='xyxy')"),
        ("iou_matrix", "(boxes_a, boxes_b, box_format='xyxy')"),
        ("iou_3d", "(box_a, box_b)"),
        ("iou_3d_matrix", "(boxes_a, boxes_b)"),
        ("match_boxes", "(boxes_a, boxes_b, iou_threshold=0.5, method='hungarian', box_format='xyxy')"),
        ("match_boxes_3d", "(boxes_a, boxes_b, iou_threshold=0.5, method='hungarian')"),
        ("match_masks", "(masks_a, masks_b, iou_threshold=0.5, method='hungarian')"),
        ("mask_area", "(mask)"),
        ("mask_iou", "(mask_a, mask_b, is_crowd=False)"),
        ("mask_iou_matrix", "(masks_a, masks_b, is_crowd=None)"),
        ("mask_decode", "(mask)"),
        ("mask_encode", "(bitmap)"),
        ("mask_merge", "(masks, intersect=False)"),
        ("mask_to_bbox", "(mask, box_format='xyxy')"),
        ("compute_clear", "(gt_ids, gt_boxes, pred_ids, pred_boxes, iou_threshold=0.5, box_format='xyxy')"),
        ("compute_clear_from_similarity", "(gt_ids, pred_ids, similarity, threshold=0.5)"),
        ("compute_identity", "(gt_ids, gt_boxes, pred_ids, pred_boxes, iou_threshold=0.5, box_format='xyxy')"),
        ("compute_identity_from_similarity", "(gt_ids, pred_ids, similarity, threshold=0.5)"),
        ("compute_hota", "(gt_ids, gt_boxes, pred_ids, pred_boxes, box_format='xyxy')"),
        ("compute_hota_from_similarity", "(gt_ids, pred_ids, similarity)"),
        ("evaluate", "(gt_ids, gt_boxes, pred_ids, pred_boxes, iou_threshold=0.5, box_format='xyxy')"),
    ],
)
def test_signatures_come_from_the_docstrings(function, parameters):
    assert str(inspect.signature(getattr(kelvane, function))) == parameters


@pytest.mark.parametrize(
    ("function", "first_sentence"),
    [
        ("iou", "Intersection-over-union of two boxes."),
        ("iou_matrix", "Pairwise IoU matrix between two sets of boxes."),
        ("iou_3d", "Volumetric intersection-over-union of two oriented 3D boxes."),
        ("iou_3d_matrix", "Pairwise 3D IoU matrix between two sets of oriented 3D boxes."),
        ("match_boxes", "Match two sets of boxes."),
        ("match_boxes_3d", "Match two sets of oriented 3D boxes, mirroring [`match_boxes`] for 3D IoU."),
        ("is_debug_build", "Whether the extension was compiled with debug assertions (used to warn\n"
                           "before reporting benchmark timings \u2014 a debug build is far slower)."),
    ],
)
def test_docstrings_begin_with_their_first_sentence(function, first_sentence):
    assert getattr(kelvane, function).__doc__.startswith(first_sentence)


def test_module_doc():
    assert _kelvane.__doc__ == "The `kelvane._kelvane` extension module."


# --- the exec step on a module object of our own -------------------------------

def fresh_module(prepare=lambda module: None):
    """A new module object of the extension; `prepare` runs on it just before
    the exec step (the interpreter makes one such object per import)."""
    spec = importlib.util.find_spec("kelvane._kelvane")
    module = importlib.util.module_from_spec(spec)
    prepare(module)
    spec.loader.exec_module(module)
    return module


def test_every_module_object_gets_its_own_functions_and_the_shared_classes():
    module = fresh_module()
    assert module.__all__ == _kelvane.__all__ and module.__all__ is not _kelvane.__all__
    assert module.iou is not _kelvane.iou
    assert module.iou.__self__ is module and module.iou.__module__ == "kelvane._kelvane"
    for name in ("Matching", "Mask", "Accumulator", "EvaluationResult"):
        assert getattr(module, name) is getattr(_kelvane, name)


def test_names_are_appended_to_a_list_already_there():
    class Names(list):
        pass

    first = Names(["mine"])
    module = fresh_module(lambda module: setattr(module, "__all__", first))
    assert module.__all__ is first
    assert first == ["mine", *_kelvane.__all__]


@pytest.mark.parametrize(("value", "shown"), [(("iou",), "'tuple' object"), (None, "'None'"), ({}, "'dict' object")])
def test_an_all_that_is_no_list_fails_the_exec_step_before_anything_is_added(value, shown):
    prepared = []

    def prepare(module):
        module.__all__ = value
        prepared.append((module, set(vars(module))))

    with pytest.raises(TypeError) as error:
        fresh_module(prepare)
    assert str(error.value) == f"{shown} is not an instance of 'list'"
    module, before = prepared[0]
    assert set(vars(module)) == before and module.__all__ is value
