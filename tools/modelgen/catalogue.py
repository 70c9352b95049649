"""The expected structure of the embedded networks.

Each builder lists the operations in execution order with the tensor numbering
of the engine's tables (operation i writes tensor i + 1, tensor 0 is the input)
and derives every output shape. The generator matches the operations of a
TensorFlow Lite file against this list; a file that does not fit exactly is
rejected.
"""

CONV2D = 1
DEPTHWISE = 2
HARD_SWISH = 3
RELU = 4
RELU6 = 5
SIGMOID = 6
ADD = 7
MUL = 8
GLOBAL_MEAN = 9
AVG_POOL = 10
MAX_POOL = 11
RESIZE = 12
PAD = 13
COPY = 14
CONCAT = 15
TRANSPOSE_CONV = 16
DEPTH_TO_SPACE = 17

OP_NAMES = {
    CONV2D: 'Conv2D', DEPTHWISE: 'DepthwiseConv2D', HARD_SWISH: 'HardSwish', RELU: 'Relu',
    RELU6: 'Relu6', SIGMOID: 'Sigmoid', ADD: 'Add', MUL: 'Mul', GLOBAL_MEAN: 'GlobalMean',
    AVG_POOL: 'AvgPool2D', MAX_POOL: 'MaxPool2D', RESIZE: 'Resize', PAD: 'Pad', COPY: 'Copy',
    CONCAT: 'Concat', TRANSPOSE_CONV: 'TransposeConv2D', DEPTH_TO_SPACE: 'DepthToSpace',
}

WEIGHTED = (CONV2D, DEPTHWISE, TRANSPOSE_CONV)


def _ceil_div(a, b):
    return -(-a // b)


class Op:
    """One expected operation: code, input tensors, output shape and, for
    weighted operations and pools, kernel size and stride."""

    def __init__(self, code, a, b, shape, kernel=None, stride=None):
        self.code = code
        self.a = a
        self.b = b
        self.shape = shape
        self.kernel = kernel
        self.stride = stride


class Graph:
    def __init__(self, input_shape):
        self.shapes = [tuple(input_shape)]
        self.ops = []

    def _emit(self, code, a, b, shape, kernel=None, stride=None):
        self.ops.append(Op(code, a, b, tuple(shape), kernel, stride))
        self.shapes.append(tuple(shape))
        return len(self.shapes) - 1

    def shape(self, t):
        return self.shapes[t]

    @staticmethod
    def _out_size(size, k, s, valid):
        # Same-size padding: ceil(size / s); no padding (after an explicit Pad): (size - k) / s + 1.
        return (size - k) // s + 1 if valid else _ceil_div(size, s)

    def conv(self, x, out_c, k=1, s=1, valid=False):
        n, h, w, _ = self.shape(x)
        return self._emit(CONV2D, x, -1, (n, self._out_size(h, k, s, valid), self._out_size(w, k, s, valid), out_c),
                          (k, k), s)

    def dw(self, x, k, s, valid=False):
        n, h, w, c = self.shape(x)
        return self._emit(DEPTHWISE, x, -1, (n, self._out_size(h, k, s, valid), self._out_size(w, k, s, valid), c),
                          (k, k), s)

    def pad_hw(self, x, p):
        n, h, w, c = self.shape(x)
        return self._emit(PAD, x, -1, (n, h + 2 * p, w + 2 * p, c))

    def depth_to_space(self, x, block):
        n, h, w, c = self.shape(x)
        return self._emit(DEPTH_TO_SPACE, x, -1, (n, h * block, w * block, c // (block * block)))

    def tconv(self, x, out_c, k, s):
        n, h, w, _ = self.shape(x)
        return self._emit(TRANSPOSE_CONV, x, -1, (n, h * s, w * s, out_c), (k, k), s)

    def act(self, code, x):
        return self._emit(code, x, -1, self.shape(x))

    def binary(self, code, a, b):
        sa, sb = self.shape(a), self.shape(b)
        return self._emit(code, a, b, sa if sa[1] * sa[2] >= sb[1] * sb[2] else sb)

    def mean(self, x):
        n, _, _, c = self.shape(x)
        return self._emit(GLOBAL_MEAN, x, -1, (n, 1, 1, c))

    def max_pool(self, x, k, s):
        n, h, w, c = self.shape(x)
        return self._emit(MAX_POOL, x, -1, (n, _ceil_div(h, s), _ceil_div(w, s), c), (k, k), s)

    def resize2x(self, x):
        n, h, w, c = self.shape(x)
        return self._emit(RESIZE, x, -1, (n, 2 * h, 2 * w, c))

    def pad_channels(self, x, out_c):
        n, h, w, _ = self.shape(x)
        return self._emit(PAD, x, -1, (n, h, w, out_c))

    def copy(self, x, shape):
        return self._emit(COPY, x, -1, shape)

    def concat_append(self, a, b):
        n, h, wa, c = self.shape(a)
        return self._emit(CONCAT, a, b, (n, h, wa + self.shape(b)[2], c))

    def squeeze_excite(self, t, r):
        c = self.shape(t)[3]
        g = self.mean(t)
        g = self.conv(g, r)
        g = self.act(RELU, g)
        g = self.conv(g, c)
        g = self.act(SIGMOID, g)
        return self.binary(MUL, t, g)


def _expect(graph, tensor, index, shape=None):
    if tensor != index:
        raise AssertionError('structure: expected tensor %d, built %d' % (index, tensor))
    if shape is not None and graph.shape(tensor)[1:] != tuple(shape):
        raise AssertionError('structure: tensor %d is %s, expected %s'
                             % (tensor, graph.shape(tensor), shape))


def segmentation(height):
    """The person segmentation network for a 256 wide input of the given height."""
    g = Graph((1, height, 256, 3))
    h2, h4, h8, h16 = height // 2, height // 4, height // 8, height // 16

    t = g.conv(0, 16, k=3, s=2)
    s1 = g.act(HARD_SWISH, t)
    _expect(g, s1, 2, (h2, 128, 16))

    t = g.act(RELU, g.conv(s1, 16))
    t = g.act(RELU, g.dw(t, 3, 2))
    t = g.squeeze_excite(t, 8)
    s2 = g.conv(t, 16)
    _expect(g, s2, 13, (h4, 64, 16))

    t = g.act(RELU, g.conv(s2, 72))
    t = g.act(RELU, g.dw(t, 3, 2))
    x = g.conv(t, 24)
    _expect(g, x, 18, (h8, 32, 24))

    t = g.act(RELU, g.conv(x, 88))
    t = g.act(RELU, g.dw(t, 3, 1))
    t = g.conv(t, 24)
    s3 = g.binary(ADD, t, x)
    _expect(g, s3, 24, (h8, 32, 24))

    t = g.act(HARD_SWISH, g.conv(s3, 96))
    t = g.act(HARD_SWISH, g.dw(t, 5, 2))
    t = g.squeeze_excite(t, 24)
    x = g.conv(t, 32)
    _expect(g, x, 35, (h16, 16, 32))

    for expanded, reduced, end in ((128, 32, 47), (128, 32, 59), (96, 24, 71), (96, 24, 83)):
        t = g.act(HARD_SWISH, g.conv(x, expanded))
        t = g.act(HARD_SWISH, g.dw(t, 5, 1))
        t = g.squeeze_excite(t, reduced)
        t = g.conv(t, 32)
        x = g.binary(ADD, t, x)
        _expect(g, x, end, (h16, 16, 32))

    m = g.mean(x)
    a = g.conv(x, 128)
    b = g.conv(m, 128)
    a = g.act(RELU, a)
    b = g.act(SIGMOID, b)
    t = g.binary(MUL, a, b)
    _expect(g, t, 89, (h16, 16, 128))

    def decoder(skip, up):
        s = g.binary(ADD, skip, up)
        gate = g.mean(s)
        gate = g.act(RELU, g.conv(gate, g.shape(skip)[3]))
        gate = g.act(SIGMOID, g.conv(gate, g.shape(skip)[3]))
        t = g.binary(MUL, skip, gate)
        x = g.binary(ADD, t, up)
        y = g.act(RELU, g.conv(x, g.shape(skip)[3]))
        z = g.act(RELU, g.dw(y, 3, 1))
        return g.binary(ADD, y, z)

    u3 = g.conv(g.resize2x(t), 24)
    _expect(g, u3, 91, (h8, 32, 24))
    t = decoder(s3, u3)
    _expect(g, t, 104, (h8, 32, 24))
    u2 = g.conv(g.resize2x(t), 16)
    _expect(g, u2, 106, (h4, 64, 16))
    t = decoder(s2, u2)
    _expect(g, t, 119, (h4, 64, 16))
    u1 = g.conv(g.resize2x(t), 16)
    _expect(g, u1, 121, (h2, 128, 16))
    t = decoder(s1, u1)
    _expect(g, t, 134, (h2, 128, 16))

    t = g.act(SIGMOID, g.tconv(t, 1, 2, 2))
    _expect(g, t, 136, (height, 256, 1))
    return g


def face():
    """The short-range face detector for a 128 x 128 input."""
    g = Graph((1, 128, 128, 3))
    x = g.act(RELU, g.conv(0, 24, k=5, s=2))
    _expect(g, x, 2, (64, 64, 24))

    def block(x, out_c, stride):
        in_c = g.shape(x)[3]
        d = g.dw(x, 3, stride)
        if stride == 2:
            pooled = g.max_pool(x, 2, 2)
            p = g.conv(d, out_c)
            shortcut = g.pad_channels(pooled, out_c)
            return g.act(RELU, g.binary(ADD, shortcut, p))
        p = g.conv(d, out_c)
        if in_c == out_c:
            return g.act(RELU, g.binary(ADD, x, p))
        shortcut = g.pad_channels(x, out_c)
        return g.act(RELU, g.binary(ADD, shortcut, p))

    for out_c, stride, end, shape in ((24, 1, 6, None), (28, 1, 11, None), (32, 2, 17, (32, 32, 32)),
                                      (36, 1, 22, None), (42, 1, 27, None), (48, 2, 33, (16, 16, 48)),
                                      (56, 1, 38, None), (64, 1, 43, None), (72, 1, 48, None),
                                      (80, 1, 53, None), (88, 1, 58, (16, 16, 88)),
                                      (96, 2, 64, (8, 8, 96)), (96, 1, 68, None), (96, 1, 72, None),
                                      (96, 1, 76, None), (96, 1, 80, (8, 8, 96))):
        x = block(x, out_c, stride)
        _expect(g, x, end, shape)
    f16, f8 = 58, 80

    score16 = g.conv(f16, 2)
    score8 = g.conv(f8, 6)
    box16 = g.conv(f16, 32)
    box8 = g.conv(f8, 96)
    _expect(g, box8, 84)
    score16 = g.copy(score16, (1, 1, 512, 1))
    score8 = g.copy(score8, (1, 1, 384, 1))
    box16 = g.copy(box16, (1, 1, 512, 16))
    box8 = g.copy(box8, (1, 1, 384, 16))
    scores = g.concat_append(score16, score8)
    boxes = g.concat_append(box16, box8)
    _expect(g, scores, 89, (1, 896, 1))
    _expect(g, boxes, 90, (1, 896, 16))
    return g


def pose():
    """The pose detector for a 224 x 224 input: a MobileNetV2-like encoder (expansions with Relu6, explicit
    Pad before every stride-2 depthwise step), a decoder back to 28 x 28, and three detection heads (28 x 28,
    14 x 14 and 7 x 7 anchors, fed from depth-to-space rearrangements) whose scores and regressors are
    concatenated in anchor order."""
    g = Graph((1, 224, 224, 3))
    x = g.conv(g.pad_hw(0, 1), 24, k=3, s=2, valid=True)
    _expect(g, x, 2, (112, 112, 24))
    x = g.conv(g.dw(x, 3, 1), 16)

    def expand_down(x, expanded, k, out_c):
        t = g.conv(x, expanded)
        t = g.dw(g.pad_hw(t, k // 2), k, 2, valid=True)
        return g.conv(t, out_c)

    def residual(x, expanded, k):
        t = g.conv(x, expanded)
        t = g.conv(g.dw(t, k, 1), g.shape(x)[3])
        return g.binary(ADD, t, x)

    x = expand_down(x, 64, 3, 24)
    x = residual(x, 144, 3)
    _expect(g, x, 12, (56, 56, 24))
    x = expand_down(x, 144, 5, 40)
    x = residual(x, 240, 5)
    _expect(g, x, 20, (28, 28, 40))
    e = g.conv(x, 240)
    skip28 = g.conv(g.dw(x, 3, 1), 96)
    t = g.dw(g.pad_hw(e, 1), 3, 2, valid=True)
    x = g.conv(t, 80)
    x = residual(x, 480, 3)
    x = residual(x, 480, 3)
    t = g.conv(x, 480)
    x = g.conv(g.dw(t, 5, 1), 112)
    x = residual(x, 672, 5)
    x = residual(x, 672, 5)
    _expect(g, x, 45, (14, 14, 112))
    e = g.conv(x, 672)
    skip14 = g.conv(g.dw(x, 3, 1), 192)
    t = g.dw(g.pad_hw(e, 2), 5, 2, valid=True)
    x = g.conv(t, 192)
    for _ in range(3):
        x = residual(x, 1152, 5)
    _expect(g, x, 63, (7, 7, 192))
    f7 = g.dw(g.conv(x, 1152), 3, 1)
    head7 = g.depth_to_space(f7, 2)
    _expect(g, head7, 66, (14, 14, 288))

    def up(x, skip):
        u = g.conv(g.resize2x(x), g.shape(skip)[3])
        x = g.binary(ADD, skip, u)
        for _ in range(2):
            t = g.conv(g.dw(x, 3, 1), g.shape(skip)[3])
            x = g.binary(ADD, x, t)
        return x

    f14 = up(f7, skip14)
    head14 = g.depth_to_space(f14, 2)
    _expect(g, head14, 76, (28, 28, 48))
    f28 = up(f14, skip28)
    head28 = g.depth_to_space(f28, 2)
    _expect(g, head28, 86, (56, 56, 24))

    def head(x, anchors):
        p = g.pad_hw(x, 1)
        n = g.shape(p)[1] // 2 - 1
        score = g.copy(g.conv(g.dw(p, 3, 2, valid=True), anchors), (1, 1, n * n * anchors, 1))
        box = g.copy(g.conv(g.dw(p, 3, 2, valid=True), 12 * anchors), (1, 1, n * n * anchors, 12))
        return score, box

    s28, b28 = head(head28, 2)
    s14, b14 = head(head14, 2)
    p = g.pad_hw(head7, 1)
    s7 = g.copy(g.conv(g.dw(p, 3, 2, valid=True), 6), (1, 1, 294, 1))
    scores = g.concat_append(g.concat_append(s28, s14), s7)
    b7 = g.copy(g.conv(g.dw(p, 3, 2, valid=True), 72), (1, 1, 294, 12))
    boxes = g.concat_append(g.concat_append(b28, b14), b7)
    _expect(g, scores, 106, (1, 2254, 1))
    _expect(g, boxes, 111, (1, 2254, 12))
    return g
