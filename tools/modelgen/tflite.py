"""Minimal reader for TensorFlow Lite model files (FlatBuffers, little endian).

Only the parts the model generator needs are decoded: operator codes, the first
subgraph's tensors and operators (with their options) and the constant buffers.
Field numbers follow the declaration order of the TensorFlow Lite schema (a union
occupies two slots: its type byte, then its value).
"""
import struct

# BuiltinOperator values used by the embedded models.
ADD = 0
AVERAGE_POOL_2D = 1
CONCATENATION = 2
CONV_2D = 3
DEPTHWISE_CONV_2D = 4
DEPTH_TO_SPACE = 5
DEQUANTIZE = 6
LOGISTIC = 14
MAX_POOL_2D = 17
MUL = 18
RELU = 19
RESHAPE = 22
RESIZE_BILINEAR = 23
PAD = 34
MEAN = 40
CUSTOM = 32
HARD_SWISH = 117
DENSIFY = 124

BUILTIN_NAMES = {
    ADD: 'ADD', AVERAGE_POOL_2D: 'AVERAGE_POOL_2D', CONCATENATION: 'CONCATENATION',
    CONV_2D: 'CONV_2D', DEPTHWISE_CONV_2D: 'DEPTHWISE_CONV_2D', DEPTH_TO_SPACE: 'DEPTH_TO_SPACE',
    DEQUANTIZE: 'DEQUANTIZE',
    LOGISTIC: 'LOGISTIC', MAX_POOL_2D: 'MAX_POOL_2D', MUL: 'MUL', RELU: 'RELU',
    RESHAPE: 'RESHAPE', RESIZE_BILINEAR: 'RESIZE_BILINEAR', PAD: 'PAD', MEAN: 'MEAN',
    CUSTOM: 'CUSTOM', HARD_SWISH: 'HARD_SWISH', DENSIFY: 'DENSIFY',
}

# DimensionMetadata formats and SparseIndexVector element types.
DENSE = 0
SPARSE_CSR = 1
INDEX_FORMATS = {1: 'i', 2: 'H', 3: 'B'}  # Int32Vector, Uint16Vector, Uint8Vector

# TensorType values.
FLOAT32 = 0
FLOAT16 = 1
INT32 = 2


class Table:
    """One FlatBuffers table: a position in the file and its vtable."""

    def __init__(self, buf, pos):
        self.buf = buf
        self.pos = pos
        vt = pos - struct.unpack_from('<i', buf, pos)[0]
        self.vt = vt
        self.vt_len = struct.unpack_from('<H', buf, vt)[0]

    def _field_pos(self, index):
        slot = 4 + 2 * index
        if slot >= self.vt_len:
            return None
        off = struct.unpack_from('<H', self.buf, self.vt + slot)[0]
        return None if off == 0 else self.pos + off

    def scalar(self, index, fmt, default=0):
        p = self._field_pos(index)
        return default if p is None else struct.unpack_from('<' + fmt, self.buf, p)[0]

    def _indirect(self, index):
        p = self._field_pos(index)
        return None if p is None else p + struct.unpack_from('<I', self.buf, p)[0]

    def table(self, index):
        p = self._indirect(index)
        return None if p is None else Table(self.buf, p)

    def string(self, index):
        p = self._indirect(index)
        if p is None:
            return None
        n = struct.unpack_from('<I', self.buf, p)[0]
        return self.buf[p + 4:p + 4 + n].decode('utf-8')

    def vector_bytes(self, index):
        p = self._indirect(index)
        if p is None:
            return b''
        n = struct.unpack_from('<I', self.buf, p)[0]
        return self.buf[p + 4:p + 4 + n]

    def vector_ints(self, index):
        p = self._indirect(index)
        if p is None:
            return []
        n = struct.unpack_from('<I', self.buf, p)[0]
        return list(struct.unpack_from('<%di' % n, self.buf, p + 4))

    def vector_scalars(self, index, fmt):
        p = self._indirect(index)
        if p is None:
            return []
        n = struct.unpack_from('<I', self.buf, p)[0]
        return list(struct.unpack_from('<%d%s' % (n, fmt), self.buf, p + 4))

    def vector_tables(self, index):
        p = self._indirect(index)
        if p is None:
            return []
        n = struct.unpack_from('<I', self.buf, p)[0]
        out = []
        for i in range(n):
            e = p + 4 + 4 * i
            out.append(Table(self.buf, e + struct.unpack_from('<I', self.buf, e)[0]))
        return out


class Tensor:
    def __init__(self, index, t):
        self.index = index
        self.shape = t.vector_ints(0)
        self.type = t.scalar(1, 'b', 0)
        self.buffer = t.scalar(2, 'I', 0)
        self.name = t.string(3) or ''
        self.sparsity = Sparsity(t.table(6)) if t.table(6) is not None else None


class Dimension:
    """One dimension of a sparse tensor: dense (its size) or compressed (segments and indices)."""

    def __init__(self, t):
        self.format = t.scalar(0, 'b', DENSE)
        self.dense_size = t.scalar(1, 'i', 0)
        self.segments = self._indices(t, 2)
        self.indices = self._indices(t, 4)

    @staticmethod
    def _indices(t, type_slot):
        kind = t.scalar(type_slot, 'B', 0)
        value = t.table(type_slot + 1)
        if kind == 0 or value is None:
            return None
        if kind not in INDEX_FORMATS:
            raise ValueError('unknown sparse index type %d' % kind)
        return value.vector_scalars(0, INDEX_FORMATS[kind])


class Sparsity:
    """SparsityParameters: traversal order, block map and per-dimension metadata."""

    def __init__(self, t):
        self.traversal_order = t.vector_ints(0)
        self.block_map = t.vector_ints(1)
        self.dims = [Dimension(d) for d in t.vector_tables(2)]


class Operator:
    def __init__(self, index, t, codes):
        self.index = index
        code = codes[t.scalar(0, 'I', 0)]
        self.builtin, self.custom = code
        self.inputs = t.vector_ints(1)
        self.outputs = t.vector_ints(2)
        self.options_type = t.scalar(3, 'B', 0)
        self.options = t.table(4)
        self.custom_options = bytes(t.vector_bytes(5))

    @property
    def name(self):
        if self.builtin == CUSTOM:
            return 'CUSTOM:' + (self.custom or '')
        return BUILTIN_NAMES.get(self.builtin, 'OP%d' % self.builtin)

    def opt(self, index, fmt, default=0):
        if self.options is None:
            return default
        return self.options.scalar(index, fmt, default)


class Model:
    def __init__(self, data):
        self.data = data
        root = Table(data, struct.unpack_from('<I', data, 0)[0])
        codes = []
        for c in root.vector_tables(1):
            deprecated = c.scalar(0, 'b', 0)
            builtin = c.scalar(3, 'i', 0)
            # Older writers fill only the deprecated byte; the larger of the two is the code.
            codes.append((max(deprecated, builtin), c.string(1)))
        self.codes = codes
        subgraphs = root.vector_tables(2)
        if len(subgraphs) != 1:
            raise ValueError('expected one subgraph, found %d' % len(subgraphs))
        sg = subgraphs[0]
        self.tensors = [Tensor(i, t) for i, t in enumerate(sg.vector_tables(0))]
        self.inputs = sg.vector_ints(1)
        self.outputs = sg.vector_ints(2)
        self.operators = [Operator(i, t, codes) for i, t in enumerate(sg.vector_tables(3))]
        self.buffers = [bytes(b.vector_bytes(0)) for b in root.vector_tables(4)]
        self.description = root.string(3)
        self.metadata = []
        for m in root.vector_tables(6):
            self.metadata.append((m.string(0), m.scalar(1, 'I', 0)))

    def buffer_of(self, tensor):
        return self.buffers[tensor.buffer]
