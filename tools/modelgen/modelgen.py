#!/usr/bin/env python3
"""Generate the embedded network tables of src/nn/models/ from the trained models.

usage: python3 tools/modelgen/modelgen.py [--models DIR] [--out DIR]

The four TensorFlow Lite files come from three Apache-2.0 npm packages:
  @mediapipe/selfie_segmentation@0.1.1675465747  selfie_segmentation.tflite (256 x 256),
                                                 selfie_segmentation_landscape.tflite (256 x 144)
  @mediapipe/face_detection@0.4.1657300184       face_detection_short_range.tflite (128 x 128)
  @mediapipe/pose@0.5.1675469404                 pose_detection.tflite (224 x 224), the one file packed
                                                 in pose_solution_packed_assets.data (bytes 0 to 2,962,288,
                                                 as the package's pose_solution_packed_assets_loader.js says)
Without --models the packages are fetched with `npm pack` into a temporary folder. With --models DIR the
files are taken from DIR (searched recursively by file name; a packed file is cut out of its pack). Every
file must have the SHA-256 recorded below, so the output is the same wherever the files come from.

Each operation of a file is matched against the expected structure (catalogue.py): the tables list the
operations in that order, operation i writing tensor i + 1. Dequantize steps are folded away (their binary16
constants become the weights), sparse binary16 constants (Densify steps) are stored dense with their zeros,
the custom transposed convolution with bias becomes TransposeConv2D, mean and full-window average pool
become GlobalMean, reshapes become Copy, a concatenation of three tensors becomes two Concat operations. Weights and biases are packed in
operation order, each operation's bias right after its weights, in the files' own orders: convolution
[outC][kH][kW][inC], depthwise [kH][kW][C], transposed convolution [outC][kH][kW][inC].
Any mismatch with the expected structure, counts or codes stops the generator with an error.
Standard library only.
"""
import argparse
import hashlib
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import catalogue as cat  # noqa: E402
import tflite  # noqa: E402

SEG_PACKAGE = '@mediapipe/selfie_segmentation@0.1.1675465747'
FACE_PACKAGE = '@mediapipe/face_detection@0.4.1657300184'
POSE_PACKAGE = '@mediapipe/pose@0.5.1675469404'
PACKAGES = (SEG_PACKAGE, FACE_PACKAGE, POSE_PACKAGE)

MODELS = [
    # One entry per table: C++ symbol and source, the file in its package with its SHA-256, the
    # expected structure, and the catalogue (counts, operation codes used, output tensors).
    dict(symbol='kSegSquareModel', out='seg_square_model.cpp', file='selfie_segmentation.tflite',
         package=SEG_PACKAGE,
         sha256='8d13b7fae74af625c641226813616a2117bd6bca19eb3b75574621fc08557f27',
         build=lambda: cat.segmentation(256), tensors=137, ops=136, weights=106401,
         codes={1, 2, 3, 4, 6, 7, 8, 9, 12, 16}, output=136, second=-1,
         title='256 x 256 person segmentation'),
    dict(symbol='kSegWideModel', out='seg_wide_model.cpp', file='selfie_segmentation_landscape.tflite',
         package=SEG_PACKAGE,
         sha256='4aafe6223bb8dac6fac8ca8ed56852870a33051ef3f6238822d282a109962894',
         build=lambda: cat.segmentation(144), tensors=137, ops=136, weights=106401,
         codes={1, 2, 3, 4, 6, 7, 8, 9, 12, 16}, output=136, second=-1,
         title='256 x 144 person segmentation'),
    dict(symbol='kFaceModel', out='face_model.cpp', file='face_detection_short_range.tflite',
         package=FACE_PACKAGE,
         sha256='3bc182eb9f33925d9e58b5c8d59308a760f4adea8f282370e428c51212c26633',
         build=cat.face, tensors=91, ops=90, weights=101390,
         codes={1, 2, 4, 7, 11, 13, 14, 15}, output=90, second=89,
         title='128 x 128 face detector'),
    # Relu6 fused into convolutions and adds, explicit Pad steps before unpadded kernels, and 1 x 1
    # convolution weights stored sparse in the file (Densify) are allowed here only.
    dict(symbol='kPoseModel', out='pose_model.cpp', file='pose_detection.tflite', package=POSE_PACKAGE,
         pack='pose_solution_packed_assets.data', pack_range=(0, 2962288),
         sha256='a63c614bef30d35947f13be361820b1e4e3bec9cfeebf4d11216a18373108e85',
         build=cat.pose, tensors=112, ops=111, weights=2965314,
         codes={1, 2, 7, 12, 13, 14, 15, 17}, output=111, second=106, fused=True,
         title='224 x 224 pose detector'),
]

# TensorFlow Lite fused activation -> table code (0 none, 1 Relu, 2 Relu6).
ACTIVATION = {0: 0, 1: 1, 3: 2}
# Convolution2DTransposeBias stores a TfLiteTransposeConvParams: padding, stride_w, stride_h.
TCONV_CUSTOM = 'Convolution2DTransposeBias'

VALUES_PER_LINE = 12


class GenError(Exception):
    pass


def fail(model, msg):
    raise GenError('%s: %s' % (model, msg))


def shape4(shape):
    """TensorFlow Lite shape -> N, H, W, C (rank 3 [1, W, C] as 1 x 1 x W x C)."""
    shape = list(shape)
    if len(shape) == 4:
        return tuple(shape)
    if len(shape) == 3 and shape[0] == 1:
        return (1, 1, shape[1], shape[2])
    raise GenError('unsupported tensor shape %s' % shape)


def int_constant(model, tensor):
    if tensor.type != tflite.INT32 or tensor.buffer == 0:
        raise GenError('tensor %s is not an int32 constant' % tensor.name)
    data = model.buffer_of(tensor)
    return list(struct.unpack('<%di' % (len(data) // 4), data))


class FileOp:
    """A TensorFlow Lite operation in table terms: code, data inputs, options."""

    def __init__(self, model, op, dequantized):
        self.op = op
        self.inputs = []
        self.weight = None   # (tensor, shape) of the binary16 constant
        self.bias = None
        self.code = None
        self.params = [0] * 8
        self.kernel = None
        self.stride = None
        self.output = op.outputs[0]
        self.out_shape = model.tensors[self.output].shape
        name = '%s #%d' % (op.name, op.index)
        b = op.builtin

        def const(i):
            t = op.inputs[i]
            if t < 0:
                return None
            if t not in dequantized or dequantized[t] is None:
                raise GenError('%s: input %d is not a dequantized binary16 constant' % (name, i))
            return dequantized[t]

        def act(field):
            a = op.opt(field, 'b')
            if a not in ACTIVATION:
                raise GenError('%s: unsupported fused activation %d' % (name, a))
            return ACTIVATION[a]

        if b in (tflite.CONV_2D, tflite.DEPTHWISE_CONV_2D):
            self.code = cat.CONV2D if b == tflite.CONV_2D else cat.DEPTHWISE
            self.inputs = [op.inputs[0]]
            self.weight = const(1)
            self.bias = const(2) if len(op.inputs) > 2 else None
            wshape = self.weight.shape
            if self.code == cat.DEPTHWISE:
                if wshape[0] != 1 or op.opt(3, 'i') not in (0, 1):
                    raise GenError('%s: depth multiplier other than 1' % name)
                dil = (op.opt(5, 'i', 1), op.opt(6, 'i', 1))
                activation = act(4)
            else:
                dil = (op.opt(4, 'i', 1), op.opt(5, 'i', 1))
                activation = act(3)
            if dil != (1, 1):
                raise GenError('%s: dilated convolution' % name)
            sw, sh = op.opt(1, 'i'), op.opt(2, 'i')
            self.kernel = (wshape[1], wshape[2])
            self.stride = (sh, sw)
            self.params = [sw, sh, op.opt(0, 'b'), activation, 0, -1, wshape[1], wshape[2]]
        elif b == tflite.CUSTOM and op.custom == TCONV_CUSTOM:
            self.code = cat.TRANSPOSE_CONV
            self.inputs = [op.inputs[0]]
            self.weight = const(1)
            self.bias = const(2) if len(op.inputs) > 2 else None
            padding, sw, sh = struct.unpack('<3i', op.custom_options[:12])
            wshape = self.weight.shape
            self.kernel = (wshape[1], wshape[2])
            self.stride = (sh, sw)
            # The padding field is kept as the file stores it; the operator does not read it.
            self.params = [sw, sh, padding, 0, 0, -1, wshape[1], wshape[2]]
        elif b in (tflite.HARD_SWISH, tflite.RELU, tflite.LOGISTIC):
            self.code = {tflite.HARD_SWISH: cat.HARD_SWISH, tflite.RELU: cat.RELU,
                         tflite.LOGISTIC: cat.SIGMOID}[b]
            self.inputs = [op.inputs[0]]
        elif b in (tflite.ADD, tflite.MUL):
            self.code = cat.ADD if b == tflite.ADD else cat.MUL
            self.inputs = list(op.inputs[:2])
            self.params[3] = act(0)
        elif b == tflite.MEAN:
            self.code = cat.GLOBAL_MEAN
            self.inputs = [op.inputs[0]]
            axes = sorted(int_constant(model, model.tensors[op.inputs[1]]))
            if axes != [1, 2]:
                raise GenError('%s: mean over axes %s' % (name, axes))
        elif b in (tflite.AVERAGE_POOL_2D, tflite.MAX_POOL_2D):
            sw, sh = op.opt(1, 'i'), op.opt(2, 'i')
            fw, fh = op.opt(3, 'i'), op.opt(4, 'i')
            self.inputs = [op.inputs[0]]
            self.params = [sw, sh, op.opt(0, 'b'), act(5), 0, 0, fh, fw]
            in_shape = model.tensors[op.inputs[0]].shape
            out_shape = model.tensors[op.outputs[0]].shape
            if b == tflite.AVERAGE_POOL_2D and (fh, fw) == tuple(in_shape[1:3]) and out_shape[1:3] == [1, 1]:
                # A window over the whole input is the global mean.
                self.code = cat.GLOBAL_MEAN
            else:
                self.code = cat.AVG_POOL if b == tflite.AVERAGE_POOL_2D else cat.MAX_POOL
                self.kernel = (fh, fw)
                self.stride = (sh, sw)
        elif b == tflite.RESIZE_BILINEAR:
            self.code = cat.RESIZE
            self.inputs = [op.inputs[0]]
            size = int_constant(model, model.tensors[op.inputs[1]])
            if size != model.tensors[self.output].shape[1:3]:
                raise GenError('%s: size %s differs from the output shape' % (name, size))
            self.params[0] = op.opt(2, 'B')
            self.params[1] = op.opt(3, 'B')
            self.params[2] = 0  # bilinear
        elif b == tflite.PAD:
            self.code = cat.PAD
            self.inputs = [op.inputs[0]]
            p = int_constant(model, model.tensors[op.inputs[1]])
            if len(p) != 8 or p[0] != 0 or p[1] != 0:
                raise GenError('%s: unsupported paddings %s' % (name, p))
            self.params[:6] = p[2:8]
        elif b == tflite.DEPTH_TO_SPACE:
            self.code = cat.DEPTH_TO_SPACE
            self.inputs = [op.inputs[0]]
            self.params[0] = op.opt(0, 'i')
        elif b == tflite.RESHAPE:
            self.code = cat.COPY
            self.inputs = [op.inputs[0]]
        elif b == tflite.CONCATENATION:
            self.code = cat.CONCAT
            self.inputs = list(op.inputs[:2])
            if len(op.inputs) not in (2, 3):
                raise GenError('%s: concatenation of %d inputs' % (name, len(op.inputs)))
            self.params[0] = op.opt(0, 'i')
            if len(op.inputs) == 3:
                self.inputs = list(op.inputs)
            if act(1) != 0:
                raise GenError('%s: fused activation on concatenation' % name)
        else:
            raise GenError('unsupported operation %s' % name)


class Half:
    """A binary16 constant folded out of a dequantize step."""

    def __init__(self, tensor, data):
        self.shape = tuple(tensor.shape)
        count = 1
        for d in self.shape:
            count *= d
        if len(data) != 2 * count:
            raise GenError('constant %s: %d bytes for shape %s' % (tensor.name, len(data), self.shape))
        self.values = list(struct.unpack('<%dH' % count, data))

    @staticmethod
    def densified(tensor, data):
        """The dense binary16 values of a constant stored sparse (compressed rows of the innermost
        dimension, every outer dimension dense, no blocks), zeros where nothing is stored."""
        sp = tensor.sparsity
        rank = len(tensor.shape)
        if (sp.traversal_order != list(range(rank)) or sp.block_map or len(sp.dims) != rank or
                any(d.format != tflite.DENSE for d in sp.dims[:-1]) or sp.dims[-1].format != tflite.SPARSE_CSR):
            raise GenError('constant %s: unsupported sparse layout' % tensor.name)
        rows = 1
        for d, size in zip(sp.dims[:-1], tensor.shape[:-1]):
            if d.dense_size != size:
                raise GenError('constant %s: dense size %d, shape %s' % (tensor.name, d.dense_size, tensor.shape))
            rows *= size
        inner = tensor.shape[-1]
        seg, idx = sp.dims[-1].segments, sp.dims[-1].indices
        stored = list(struct.unpack('<%dH' % (len(data) // 2), data))
        if len(seg) != rows + 1 or seg[0] != 0 or seg[-1] != len(idx) or len(idx) != len(stored):
            raise GenError('constant %s: %d segments, %d indices, %d values for %d rows'
                           % (tensor.name, len(seg), len(idx), len(stored), rows))
        dense = [0] * (rows * inner)
        for r in range(rows):
            if seg[r + 1] < seg[r]:
                raise GenError('constant %s: segments out of order' % tensor.name)
            for k in range(seg[r], seg[r + 1]):
                if not 0 <= idx[k] < inner or (k > seg[r] and idx[k] <= idx[k - 1]):
                    raise GenError('constant %s: index %d out of order or range' % (tensor.name, idx[k]))
                dense[r * inner + idx[k]] = stored[k]
        h = Half.__new__(Half)
        h.shape = tuple(tensor.shape)
        h.values = dense
        return h


def convert(info, data):
    """Returns (tensors, ops, weights) for one model, in table terms."""
    name = info['file']
    model = tflite.Model(data)
    expected = info['build']()

    dequantized = {}
    densified = {}
    ops = []
    for op in model.operators:
        if op.builtin == tflite.DENSIFY:
            src = model.tensors[op.inputs[0]]
            if src.type != tflite.FLOAT16 or src.buffer == 0 or src.sparsity is None:
                fail(name, 'densify #%d of a non-constant, dense or non-binary16 tensor' % op.index)
            densified[op.outputs[0]] = Half.densified(src, model.buffer_of(src))
        elif op.builtin == tflite.DEQUANTIZE:
            src = model.tensors[op.inputs[0]]
            if op.inputs[0] in densified:
                dequantized[op.outputs[0]] = densified.pop(op.inputs[0])
                continue
            if src.type != tflite.FLOAT16 or src.buffer == 0 or src.sparsity is not None:
                fail(name, 'dequantize #%d of a non-constant, sparse or non-binary16 tensor' % op.index)
            dequantized[op.outputs[0]] = Half(src, model.buffer_of(src))
        else:
            try:
                fop = FileOp(model, op, dequantized)
            except GenError as e:
                fail(name, str(e))
            if fop.code == cat.CONCAT and len(fop.inputs) == 3:
                # a, b, c -> (a, b), then (that, c): the first result is a tensor of its own.
                first = FileOp(model, op, dequantized)
                first.inputs = fop.inputs[:2]
                first.output = ('concat', op.index)
                sa, sb = model.tensors[fop.inputs[0]].shape, model.tensors[fop.inputs[1]].shape
                first.out_shape = list(sa[:1]) + [sa[1] + sb[1]] + list(sa[2:])
                if fop.params[0] != 1 or len(sa) != 3:
                    fail(name, '%s #%d: three-way concatenation not along axis 1 of rank 3' % (op.name, op.index))
                fop.inputs = [first.output, fop.inputs[2]]
                ops.append(first)
            ops.append(fop)
    if densified:
        fail(name, 'densified constants without a dequantize step: %s' % sorted(densified))

    if len(model.inputs) != 1:
        fail(name, 'expected one input, found %d' % len(model.inputs))
    table_of = {model.inputs[0]: 0}   # file tensor -> table tensor
    if shape4(model.tensors[model.inputs[0]].shape) != expected.shapes[0]:
        fail(name, 'input shape %s, expected %s' % (model.tensors[model.inputs[0]].shape, expected.shapes[0]))

    used = set()
    table_ops = []
    weights = []
    for i, want in enumerate(expected.ops):
        want_inputs = [want.a] if want.b < 0 else [want.a, want.b]
        found = []
        for j, fop in enumerate(ops):
            if j in used or fop.code != want.code:
                continue
            if [table_of.get(t) for t in fop.inputs] != want_inputs:
                continue
            if shape4(fop.out_shape) != want.shape:
                continue
            if want.kernel is not None and (fop.kernel != want.kernel or fop.stride != (want.stride, want.stride)):
                continue
            found.append(j)
        if len(found) > 1 and want.code == cat.DEPTHWISE:
            # Two heads reading the same tensor with the same kernel: taken in file order (the steps
            # after them, matched by their own shapes, tell the heads apart).
            found = found[:1]
        if len(found) != 1:
            fail(name, 'operation %d (%s on %s -> %s): %d matching operations in the file'
                 % (i, cat.OP_NAMES[want.code], want_inputs, want.shape, len(found)))
        j = found[0]
        used.add(j)
        fop = ops[j]
        table_of[fop.output] = i + 1
        params = list(fop.params)
        if want.code in cat.WEIGHTED:
            in_c = expected.shapes[want.a][3]
            out_c = want.shape[3]
            kh, kw = want.kernel
            m = 1 if want.code == cat.DEPTHWISE else in_c
            if want.code == cat.DEPTHWISE:
                stored = (1, kh, kw, out_c)
            else:
                stored = (out_c, kh, kw, in_c)
            if fop.weight.shape != stored:
                fail(name, 'operation %d: weights %s, expected %s' % (i, fop.weight.shape, stored))
            count = kh * out_c * kw * m
            params[4] = len(weights)
            weights.extend(fop.weight.values)
            if len(fop.weight.values) != count:
                fail(name, 'operation %d: %d weights, expected %d' % (i, len(fop.weight.values), count))
            if fop.bias is not None:
                if fop.bias.shape != (out_c,):
                    fail(name, 'operation %d: bias %s' % (i, fop.bias.shape))
                params[5] = len(weights)
                weights.extend(fop.bias.values)
        table_ops.append((want.code, want.a, want.b, i + 1, params))

    rest = [ops[j].op.name + ' #%d' % ops[j].op.index for j in range(len(ops)) if j not in used]
    if rest:
        fail(name, 'operations left over: %s' % ', '.join(rest))

    outputs = [table_of.get(t) for t in model.outputs]
    want_outputs = [info['output']] if info['second'] < 0 else [info['output'], info['second']]
    if sorted(o for o in outputs if o is not None) != sorted(want_outputs) or len(outputs) != len(want_outputs):
        fail(name, 'file outputs map to tensors %s, expected %s' % (outputs, want_outputs))
    return expected.shapes, table_ops, weights


def check(info, shapes, ops, weights):
    """The catalogue and the rules every embedded table obeys."""
    name = info['file']
    if len(shapes) != info['tensors'] or len(ops) != info['ops'] or len(weights) != info['weights']:
        fail(name, '%d tensors, %d operations, %d weights; expected %d, %d, %d'
             % (len(shapes), len(ops), len(weights), info['tensors'], info['ops'], info['weights']))
    codes = {op[0] for op in ops}
    if codes != info['codes']:
        fail(name, 'operation codes %s, expected %s' % (sorted(codes), sorted(info['codes'])))
    next_weight = 0
    for i, (code, a, b, out, p) in enumerate(ops):
        if out != i + 1 or not (0 <= a <= i) or not (b == -1 or 0 <= b <= i):
            fail(name, 'operation %d reads or writes the wrong tensors' % i)
        fused = info.get('fused', False)
        if code in (cat.CONV2D, cat.DEPTHWISE, cat.AVG_POOL, cat.MAX_POOL):
            if p[3] != 0 and not (fused and code in (cat.CONV2D, cat.DEPTHWISE) and p[3] == 2):
                fail(name, 'operation %d has a fused activation' % i)
            if (p[6] > 1 or p[7] > 1) and p[2] != 0:
                # Unpadded only right after an explicit Pad of its input (the file's own padding).
                if not (fused and p[2] == 1 and ops[a - 1][0] == cat.PAD):
                    fail(name, 'operation %d: kernel larger than 1 x 1 without computed padding' % i)
        if code in (cat.ADD, cat.MUL) and p[3] != 0 and not (fused and code == cat.ADD and p[3] == 2):
            fail(name, 'operation %d has a fused activation' % i)
        if code == cat.PAD:
            if fused and p[4:6] == [0, 0] and p[0] == p[1] == p[2] == p[3] > 0:
                pass
            elif p[:5] != [0, 0, 0, 0, 0] or p[5] <= 0:
                fail(name, 'operation %d: padding %s' % (i, p[:6]))
        if code == cat.DEPTH_TO_SPACE and p[0] != 2:
            fail(name, 'operation %d: depth to space by %d' % (i, p[0]))
        if code in cat.WEIGHTED:
            m = 1 if code == cat.DEPTHWISE else shapes[a][3]
            count = p[6] * shapes[out][3] * p[7] * m
            if p[4] != next_weight or p[5] != p[4] + count:
                fail(name, 'operation %d: weights not packed in order' % i)
            next_weight = p[5] + shapes[out][3]
        if code == cat.RESIZE and p[:3] != [0, 1, 0]:
            fail(name, 'operation %d: resize %s' % (i, p[:3]))
        if code == cat.GLOBAL_MEAN:
            h, w = shapes[a][1], shapes[a][2]
            if p not in ([0] * 8, [w, h, 1, 0, 0, 0, h, w]):
                fail(name, 'operation %d: global mean parameters %s' % (i, p))
        if code == cat.TRANSPOSE_CONV and p[:4] != [2, 2, 1, 0]:
            fail(name, 'operation %d: transposed convolution parameters %s' % (i, p))
        if code == cat.CONCAT and p[0] != 1:
            fail(name, 'operation %d: concatenation axis %d' % (i, p[0]))
    if next_weight != len(weights):
        fail(name, 'weights end at %d of %d' % (next_weight, len(weights)))


def render(info, shapes, ops, weights):
    lines = []
    lines.append('// Generated by tools/modelgen/modelgen.py (rerun: python3 tools/modelgen/modelgen.py); do not edit.')
    lines.append('// Source: %s from the npm package %s.' % (info['file'], info['package']))
    title = info['title'][0].upper() + info['title'][1:]
    lines.append('// %s; trained weights under the Apache License 2.0 (see NOTICE).' % title)
    lines.append('#include "nn/model.h"')
    lines.append('')
    lines.append('namespace fx {')
    lines.append('namespace {')
    lines.append('')
    lines.append('const TensorDesc kTensors[%d] = {' % len(shapes))
    for i, s in enumerate(shapes):
        lines.append('    {%d, %d, %d, %d},  // %d' % (s + (i,)))
    lines.append('};')
    lines.append('')
    lines.append('const OpDesc kOps[%d] = {' % len(ops))
    for i, (code, a, b, out, p) in enumerate(ops):
        lines.append('    {%d, %d, %d, %d, {%s}},  // %d %s'
                     % (code, a, b, out, ', '.join(str(v) for v in p), i, cat.OP_NAMES[code]))
    lines.append('};')
    lines.append('')
    lines.append('const uint16_t kWeights[%d] = {' % len(weights))
    for k in range(0, len(weights), VALUES_PER_LINE):
        lines.append('    ' + ' '.join('0x%04x,' % v for v in weights[k:k + VALUES_PER_LINE]))
    lines.append('};')
    lines.append('')
    lines.append('}  // namespace')
    lines.append('')
    lines.append('const ModelDesc %s = {kTensors, %d, kOps, %d, kWeights, %d, 0, %d, %d, %d};'
                 % (info['symbol'], len(shapes), len(ops), len(weights), info['output'], info['second'],
                    1 if info['second'] < 0 else 2))
    lines.append('')
    lines.append('}  // namespace fx')
    return '\n'.join(lines) + '\n'


CMAKE = '''# Generated by tools/modelgen/modelgen.py (rerun: python3 tools/modelgen/modelgen.py); do not edit.
target_sources(fx_nn PRIVATE %s)
'''


def fetch(folder):
    """npm pack of the packages into folder; returns the folder searched for the files."""
    for pkg in PACKAGES:
        subprocess.run(['npm', 'pack', '--silent', pkg], cwd=folder, check=True, stdout=subprocess.DEVNULL)
    for f in sorted(os.listdir(folder)):
        if f.endswith('.tgz'):
            subprocess.run(['tar', 'xzf', f, '-C', folder, '--one-top-level'], cwd=folder, check=True)
    return folder


def find(folder, filename, package):
    """The file of that name inside the unpacked package (or anywhere in folder)."""
    hits = []
    for root, _, files in os.walk(folder):
        if filename in files:
            hits.append(os.path.join(root, filename))
    if not hits:
        raise GenError('%s (from %s) not found under %s' % (filename, package, folder))
    return sorted(hits)[0]


def read_model(folder, info):
    """The model file's bytes: the file itself, or cut out of the pack that holds it."""
    if 'pack' in info:
        try:
            path = find(folder, info['pack'], info['package'])
        except GenError:
            path = None
        if path is not None:
            begin, end = info['pack_range']
            with open(path, 'rb') as f:
                data = f.read()
            if len(data) < end:
                raise GenError('%s: %d bytes, the packed %s ends at %d' % (path, len(data), info['file'], end))
            return data[begin:end]
    with open(find(folder, info['file'], info['package']), 'rb') as f:
        return f.read()


def main(argv=None):
    ap = argparse.ArgumentParser(description='Generate src/nn/models/ from the trained models.')
    ap.add_argument('--models', help='folder holding the .tflite files (default: npm pack into a temp folder)')
    ap.add_argument('--out', help='output folder (default: src/nn/models of this checkout)')
    ap.add_argument('--print-hashes', action='store_true', help='print the files\' SHA-256 and stop')
    args = ap.parse_args(argv)
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    out = args.out or os.path.join(root, 'src', 'nn', 'models')

    with tempfile.TemporaryDirectory(prefix='modelgen-') as tmp:
        folder = args.models or fetch(tmp)
        sources = []
        for info in MODELS:
            data = read_model(folder, info)
            digest = hashlib.sha256(data).hexdigest()
            if args.print_hashes:
                print(digest, info['file'])
                continue
            if digest != info['sha256']:
                raise GenError('%s: SHA-256 %s, expected %s (not the file of %s)'
                               % (info['file'], digest, info['sha256'], info['package']))
            shapes, ops, weights = convert(info, data)
            check(info, shapes, ops, weights)
            sources.append((info['out'], render(info, shapes, ops, weights)))
            print('%s: %d tensors, %d operations, %d binary16 values' %
                  (info['file'], len(shapes), len(ops), len(weights)))
        if args.print_hashes:
            return 0

    os.makedirs(out, exist_ok=True)
    for filename, text in sources:
        with open(os.path.join(out, filename), 'w', newline='\n') as f:
            f.write(text)
    with open(os.path.join(out, 'CMakeLists.txt'), 'w', newline='\n') as f:
        f.write(CMAKE % ' '.join(s[0] for s in sources))
    return 0


if __name__ == '__main__':
    try:
        sys.exit(main())
    except GenError as e:
        print('modelgen: error: %s' % e, file=sys.stderr)
        sys.exit(1)
