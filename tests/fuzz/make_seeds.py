#!/usr/bin/env python3
"""Writes the seed corpus of plugmain_fuzzer (tests/fuzz/corpus): a few call
sequences in the fuzzer's own encoding, so that a run starts from inputs that
make instances and draw frames in every person mode instead of from noise.
Run it again after changing the decoder in plugmain_fuzzer.cpp."""
import os

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")

# Op codes (first byte of a step, modulo 12).
CREATE, DESTROY, PROCESS, PROCESS_PLAIN, SET_PARAM, PERSON, RESIZE, ANY, ANY2, HOSTILE, SLEEP, LIB = range(12)
VALID = 2  # pointerOr: the real structure


def create(slot, w=0, h=1, no_context=False):
    # slot, viewport (x = 0, dimension indices), pointer kind, context byte
    return [CREATE, slot, 1, w, h, VALID, 0xA5 if no_context else 0]


def plain(slot, handle=0, step=0, fbo=0):
    return [PROCESS_PLAIN, slot, step, fbo, handle]


def person(slot, mode, frames):
    out = [PERSON, slot, mode, frames - 1]
    for _ in range(frames):
        out += [slot, 0, 0, 0]
    return out


def set_param(slot, index, float_index):
    return [SET_PARAM, slot, index, float_index, VALID]


seeds = {
    "lifecycle_modes": create(0) + person(0, 1, 4) + [SLEEP, 15] + person(0, 0, 4)
    + person(0, 2, 2) + person(0, 3, 2) + [DESTROY, 0],
    "two_instances": create(0) + create(1, 2, 3) + person(0, 1, 3) + person(1, 1, 3)
    + [DESTROY, 0] + person(1, 0, 2) + [DESTROY, 1],
    "bad_frames": create(0) + [PROCESS, 0, 0, 0, 1, 4, 0, 0, 0, 0, VALID, 5, 0, 0, 0, 0, VALID,
                               6, 0, 0, 0, 0, VALID, VALID, VALID]
    + plain(0) + [PROCESS, 0, 3, 0, 1, 0, 6, 6, 6, 6, VALID, 0, 0, 0, 0, 0, VALID, 0, 0, 0, 0, 0,
                  VALID, VALID, VALID] + plain(0, 2),
    "hostile_state": create(0) + set_param(0, 9, 7) + [HOSTILE, 0xFF, 0, 0, 0, 0]
    + [HOSTILE, 0x21, 0, 0, 0, 0] + [HOSTILE, 0x1E, 0, 0, 0, 0] + plain(0),
    "parameters": create(0) + set_param(0, 0, 16) + set_param(0, 7, 18) + set_param(0, 8, 17)
    + set_param(0, 9, 13) + set_param(0, 7, 9) + plain(0) + set_param(0, 7, 10) + plain(0),
    "no_context_first": create(0, no_context=True) + create(0) + plain(0) + [LIB, 0, LIB, 1],
    "codes": create(0) + sum(([ANY, c, 0, 2, 1, 2] for c in range(0, 52)), []) + plain(0),
    # Resized to 3 x 0x7FFFFFFF (dimension bytes 8 and 226), then frames in "AI Person": a viewport far
    # taller than wide must not ask the driver for a texture beyond its limits.
    "tall_viewport": create(0) + [RESIZE, 1, 8, 226, VALID, 0] + person(0, 1, 2) + [DESTROY, 0],
}

os.makedirs(OUT, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(bytes(b & 0xFF for b in data))
print(f"{len(seeds)} seeds in {OUT}")
