// Checks of the embedded network tables: the catalogue, the rules the
// interpreter relies on without checking (tensor order, weight packing), the
// block structure at its stage boundaries, and binary16 conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "nn/model.h"

namespace {

using fx::ModelDesc;
using fx::OpDesc;
using fx::OpType;
using fx::TensorDesc;

// Operation types are stored as plain integers in the tables, so the enum values used in
// comparisons are converted once here.
constexpr int kCodeConv = static_cast<int>(OpType::Conv2D);
constexpr int kCodeDepthwise = static_cast<int>(OpType::DepthwiseConv2D);
constexpr int kCodeTransposeConv = static_cast<int>(OpType::TransposeConv2D);
constexpr int kCodeGlobalMean = static_cast<int>(OpType::GlobalMean);

struct Named {
  const char* name;
  const ModelDesc* model;
};

// The rule checks below loop over this list. The catalogue has its own rows, so a new model has to
// be entered in both places.
const Named kModels[] = {
    {"SegSquare", &fx::kSegSquareModel},
    {"SegWide", &fx::kSegWideModel},
    {"Face", &fx::kFaceModel},
    {"Pose", &fx::kPoseModel},
};

// Takes the raw code from the table. A true result means that slots 4 and 5 are offsets into the
// weight array; for other types, such as Pad, they hold something else.
bool isWeighted(int type) {
  return type == kCodeConv || type == kCodeDepthwise || type == kCodeTransposeConv;
}

// Weight count of a weighted operation as the loader computes it.
int32_t weightCount(const ModelDesc& m, const OpDesc& op) {
  const int32_t outC = m.tensors[op.output].c;
  // A depthwise filter sees just its own channel, so its input factor is 1. Channel counts come
  // from the tensor shapes, not from the operation itself.
  const int32_t mult = op.type == kCodeDepthwise ? 1 : m.tensors[op.inputA].c;
  // A 3x3 convolution from 3 to 24 channels gives 3 * 24 * 3 * 3 = 648, and a 3x3 depthwise one
  // over 24 channels 3 * 24 * 3 * 1 = 216. Biases are not included.
  return op.params[6] * outC * op.params[7] * mult;
}

// Shapes are compared as text, so a failed check prints both, such as 1x16x16x32, instead of raw
// bytes of a struct.
std::string shapeText(const TensorDesc& t) {
  return std::to_string(t.n) + "x" + std::to_string(t.h) + "x" + std::to_string(t.w) + "x" +
         std::to_string(t.c);
}

// ---------------------------------------------------------------------------
// Catalogue

struct CatalogueCase {
  const char* name;
  const ModelDesc* model;
  // Exact totals. `weights` counts stored values, biases included.
  int32_t tensors, ops, weights;
  TensorDesc input;
  int32_t output;
  TensorDesc outputShape;
  // Tensor index of the second output, or -1 for a model with one output.
  int32_t second;
  TensorDesc secondShape;  // ignored when second is -1
  int32_t outputCount;
  // The complete set of operation codes the model uses, compared for equality: a new code fails
  // the test just as a missing one does.
  std::set<int> codes;
};

// Expected values are written out rather than derived from the tables, so an unintended change in
// a regenerated table shows up here. In every row there is one more tensor than operations, the
// extra one being the input.
const CatalogueCase kCatalogue[] = {
    {"SegSquare", &fx::kSegSquareModel, 137, 136, 106401, {1, 256, 256, 3}, 136, {1, 256, 256, 1},
     -1, {}, 1, {1, 2, 3, 4, 6, 7, 8, 9, 12, 16}},
    {"SegWide", &fx::kSegWideModel, 137, 136, 106401, {1, 144, 256, 3}, 136, {1, 144, 256, 1},
     -1, {}, 1, {1, 2, 3, 4, 6, 7, 8, 9, 12, 16}},
    {"Face", &fx::kFaceModel, 91, 90, 101390, {1, 128, 128, 3}, 90, {1, 1, 896, 16}, 89,
     {1, 1, 896, 1}, 2, {1, 2, 4, 7, 11, 13, 14, 15}},
    {"Pose", &fx::kPoseModel, 112, 111, 2965314, {1, 224, 224, 3}, 111, {1, 1, 2254, 12}, 106,
     {1, 1, 2254, 1}, 2, {1, 2, 7, 12, 13, 14, 15, 17}},
};

TEST(ModelTables, MatchTheCatalogue) {
  for (const auto& c : kCatalogue) {
    SCOPED_TRACE(c.name);
    const ModelDesc& m = *c.model;
    EXPECT_EQ(m.tensorCount, c.tensors);
    EXPECT_EQ(m.opCount, c.ops);
    EXPECT_EQ(m.weightCount, c.weights);
    EXPECT_EQ(m.inputTensor, 0);
    EXPECT_EQ(shapeText(m.tensors[0]), shapeText(c.input));
    EXPECT_EQ(m.outputTensor, c.output);
    EXPECT_EQ(shapeText(m.tensors[m.outputTensor]), shapeText(c.outputShape));
    EXPECT_EQ(m.secondOutputTensor, c.second);
    // An index of -1 would read in front of the tensor array, so the second shape is looked up
    // just when there is one.
    if (c.second >= 0) {
      EXPECT_EQ(shapeText(m.tensors[m.secondOutputTensor]), shapeText(c.secondShape));
    }
    EXPECT_EQ(m.outputCount, c.outputCount);
    std::set<int> codes;
    for (int32_t i = 0; i < m.opCount; ++i) codes.insert(m.ops[i].type);
    EXPECT_EQ(codes, c.codes);
  }
}

// ---------------------------------------------------------------------------
// Rules the interpreter trusts

TEST(ModelTables, EveryOperationWritesTheNextTensorFromEarlierOnes) {
  // Together these rules mean that a single pass through the list in order finds every operand
  // already written, and that no tensor is written twice.
  for (const auto& nm : kModels) {
    SCOPED_TRACE(nm.name);
    const ModelDesc& m = *nm.model;
    // One tensor for the network input and one for each operation's result. It must hold before
    // the loop, which relies on the numbering.
    ASSERT_EQ(m.tensorCount, m.opCount + 1);
    for (int32_t i = 0; i < m.opCount; ++i) {
      const OpDesc& op = m.ops[i];
      SCOPED_TRACE("operation " + std::to_string(i));
      // Operation i writes tensor i + 1 and may read tensors 0 to i. The producer of tensor t is
      // therefore operation t - 1, which the pose test uses to find a Pad.
      EXPECT_EQ(op.output, i + 1);
      EXPECT_GE(op.inputA, 0);
      EXPECT_LE(op.inputA, i);
      // -1 marks an operation with a single operand; any other negative index is an error.
      EXPECT_TRUE(op.inputB == -1 || (op.inputB >= 0 && op.inputB <= i)) << op.inputB;
    }
    for (int32_t t = 0; t < m.tensorCount; ++t) {
      const TensorDesc& s = m.tensors[t];
      // A batch of one and no empty dimension, so element counts are never zero.
      EXPECT_TRUE(s.n == 1 && s.h > 0 && s.w > 0 && s.c > 0) << "tensor " << t << " " << shapeText(s);
    }
  }
}

TEST(ModelTables, WeightsArePackedInOperationOrder) {
  for (const auto& nm : kModels) {
    SCOPED_TRACE(nm.name);
    const ModelDesc& m = *nm.model;
    // Offset where the next weighted operation has to start. It advances by weights and biases
    // together: 648 weights and 24 biases starting at 0 put the next block at 672.
    int64_t next = 0;
    int weighted = 0;
    for (int32_t i = 0; i < m.opCount; ++i) {
      const OpDesc& op = m.ops[i];
      // Operations without weights take no space in the array and leave the offset where it is.
      if (!isWeighted(op.type)) continue;
      SCOPED_TRACE("operation " + std::to_string(i));
      ++weighted;
      const int32_t count = weightCount(m, op);
      EXPECT_GT(count, 0);
      // Equality rules out a gap as well as an overlap between neighbouring blocks.
      EXPECT_EQ(op.params[4], next);
      // Every weighted operation of these models has a bias, right after its weights.
      EXPECT_EQ(op.params[5], op.params[4] + count);
      // The bias holds one value for each output channel, so the next block begins that many
      // entries after the bias offset.
      next = static_cast<int64_t>(op.params[5]) + m.tensors[op.output].c;
    }
    // Keeps the test from passing on a model in which the loop found nothing to check.
    EXPECT_GT(weighted, 0);
    // The last block has to end exactly at the end of the array, with no unused values after it.
    EXPECT_EQ(next, m.weightCount);
  }
}

TEST(ModelTables, NoFusedActivationsAndComputedPaddingForLargeKernels) {
  for (const auto& nm : kModels) {
    if (nm.model == &fx::kPoseModel) continue;  // its own rules: below
    SCOPED_TRACE(nm.name);
    const ModelDesc& m = *nm.model;
    for (int32_t i = 0; i < m.opCount; ++i) {
      const OpDesc& op = m.ops[i];
      const OpType t = static_cast<OpType>(op.type);
      SCOPED_TRACE("operation " + std::to_string(i));
      // Slot 3 is checked just for types where it is an activation. In a Pad the same slot is a
      // border width and may well be nonzero.
      if (t == OpType::Conv2D || t == OpType::DepthwiseConv2D || t == OpType::AvgPool2D ||
          t == OpType::MaxPool2D || t == OpType::Add || t == OpType::Mul) {
        EXPECT_EQ(op.params[3], 0);
      }
      // A 1x1 kernel never reaches past the image, so its padding mode makes no difference and is
      // not checked.
      if ((t == OpType::Conv2D || t == OpType::DepthwiseConv2D || t == OpType::MaxPool2D) &&
          (op.params[6] > 1 || op.params[7] > 1)) {
        EXPECT_EQ(op.params[2], 0);
      }
    }
  }
}

// The pose detector: Relu6 is the only fused activation, on convolutions and
// adds; an unpadded kernel larger than 1 x 1 reads the result of a Pad that
// adds the same border on every side of the picture and nothing to its
// channels.
TEST(ModelTables, PoseFusesRelu6AndPadsLargeKernelsExplicitly) {
  const ModelDesc& m = fx::kPoseModel;
  int fused = 0, padded = 0;
  for (int32_t i = 0; i < m.opCount; ++i) {
    const OpDesc& op = m.ops[i];
    const OpType t = static_cast<OpType>(op.type);
    SCOPED_TRACE("operation " + std::to_string(i));
    if (t == OpType::Conv2D || t == OpType::DepthwiseConv2D || t == OpType::Add) {
      EXPECT_TRUE(op.params[3] == 0 || op.params[3] == 2) << op.params[3];
      // Adds 1 for each fused Relu6. The total checked at the end keeps the loop from passing if
      // the activations were all lost.
      fused += op.params[3] == 2;
    }
    if ((t == OpType::Conv2D || t == OpType::DepthwiseConv2D) && op.params[6] > 1 && op.params[2] != 0) {
      // Tensor inputA is written by operation inputA - 1, so this is the operation that produced
      // the convolution's input.
      const OpDesc& pad = m.ops[op.inputA - 1];
      // Stops here if the producer is something else, because the slots read next are borders just
      // for a Pad.
      ASSERT_EQ(pad.type, static_cast<int32_t>(OpType::Pad));
      const int32_t border = pad.params[0];
      EXPECT_GT(border, 0);
      // The four border slots have to agree. A border of 1 turns 224x224 into 226x226, and an
      // unpadded 3x3 kernel at stride 2 then gives (226 - 3) / 2 + 1 = 112 with integer division.
      for (int k = 1; k < 4; ++k) EXPECT_EQ(pad.params[k], border);
      EXPECT_EQ(pad.params[4], 0);
      EXPECT_EQ(pad.params[5], 0);
      ++padded;
    }
  }
  // Exact counts for this model; both have to be updated together with the table if the network
  // changes.
  EXPECT_EQ(fused, 40);
  EXPECT_EQ(padded, 11);
}

bool isSparseInFile(const ModelDesc& m, int32_t i) {
  // The pose detector's 1 x 1 convolutions before its heads (operation 87 on) are stored sparse in its file.
  const OpDesc& op = m.ops[i];
  // The model is recognised by its address, so a copy of the description would not match. Pass a
  // reference to the table itself.
  return &m == &fx::kPoseModel && op.type == kCodeConv && op.params[6] == 1 && i < 87;
}

// Besides finiteness, the share of zeros is checked separately for weights that came from sparse
// rows and for all the rest, since the two have very different expected values.
TEST(ModelTables, EveryStoredWeightIsFinite) {
  for (const auto& nm : kModels) {
    SCOPED_TRACE(nm.name);
    const ModelDesc& m = *nm.model;
    int nonFinite = 0;
    int64_t zero = 0, dense = 0, sparseZero = 0, sparse = 0;
    // One flag per stored value, set for weights of sparse convolutions.
    std::vector<char> inSparse(static_cast<size_t>(m.weightCount), 0);
    // The range runs from the weight offset up to the bias offset. This relies on the bias
    // following its weights directly, and it leaves the biases among the dense values.
    for (int32_t i = 0; i < m.opCount; ++i)
      if (isSparseInFile(m, i))
        for (int32_t k = m.ops[i].params[4]; k < m.ops[i].params[5]; ++k) inSparse[static_cast<size_t>(k)] = 1;
    for (int32_t k = 0; k < m.weightCount; ++k) {
      const float v = fx::halfToFloat(m.weights[k]);
      if (!std::isfinite(v)) ++nonFinite;
      if (inSparse[static_cast<size_t>(k)]) {
        ++sparse;
        // The comparison also counts -0 as a zero.
        sparseZero += v == 0.0f;
      } else {
        ++dense;
        zero += v == 0.0f;
      }
    }
    EXPECT_EQ(nonFinite, 0);
    // Trained weights: a stray run of zeros (a packing hole) would show here.
    EXPECT_LT(zero, dense / 100);
    // Models without sparse rows are skipped; with no such weights the check 0 > 0 would fail.
    if (sparse > 0) {
      // Written out dense from the file's sparse rows: three in four are zero.
      EXPECT_GT(sparseZero, sparse * 70 / 100);
      // Together with the line above this allows a share of roughly 70 to 80 percent. The product
      // is formed before the division so that integer arithmetic keeps its precision.
      EXPECT_LT(sparseZero, sparse * 80 / 100);
    }
  }
}

// ---------------------------------------------------------------------------
// Structure at the stage boundaries

struct ShapeCase {
  const ModelDesc* model;
  const char* model_name;
  int32_t tensor;
  // The batch is not listed, because the test compares against a batch of 1.
  int32_t h, w, c;
};

// Expected shapes at chosen tensors. The flattened heads can be checked by hand: 16x16x2 becomes
// 512 rows and 8x8x96 becomes 384 rows of 16, and 512 + 384 are the 896 rows of the face outputs.
// For the pose model 28 * 28 * 2 = 1568, and 14 * 14 * 2 = 392 more make 1960.
const ShapeCase kShapes[] = {
    {&fx::kSegSquareModel, "SegSquare", 2, 128, 128, 16},   // stem, skip S1
    {&fx::kSegSquareModel, "SegSquare", 13, 64, 64, 16},    // block 1, skip S2
    {&fx::kSegSquareModel, "SegSquare", 7, 1, 1, 16},       // block 1 gate mean
    {&fx::kSegSquareModel, "SegSquare", 18, 32, 32, 24},    // block 2
    {&fx::kSegSquareModel, "SegSquare", 24, 32, 32, 24},    // block 3, skip S3
    {&fx::kSegSquareModel, "SegSquare", 35, 16, 16, 32},    // block 4
    {&fx::kSegSquareModel, "SegSquare", 83, 16, 16, 32},    // block 8
    {&fx::kSegSquareModel, "SegSquare", 89, 16, 16, 128},   // head
    {&fx::kSegSquareModel, "SegSquare", 91, 32, 32, 24},    // U3
    {&fx::kSegSquareModel, "SegSquare", 104, 32, 32, 24},   // decoder 1
    {&fx::kSegSquareModel, "SegSquare", 106, 64, 64, 16},   // U2
    {&fx::kSegSquareModel, "SegSquare", 121, 128, 128, 16}, // U1
    {&fx::kSegSquareModel, "SegSquare", 134, 128, 128, 16}, // decoder 3
    {&fx::kSegWideModel, "SegWide", 2, 72, 128, 16},
    {&fx::kSegWideModel, "SegWide", 13, 36, 64, 16},
    {&fx::kSegWideModel, "SegWide", 24, 18, 32, 24},
    {&fx::kSegWideModel, "SegWide", 35, 9, 16, 32},
    {&fx::kSegWideModel, "SegWide", 89, 9, 16, 128},
    {&fx::kSegWideModel, "SegWide", 90, 18, 32, 128},
    {&fx::kSegWideModel, "SegWide", 134, 72, 128, 16},
    {&fx::kSegWideModel, "SegWide", 135, 144, 256, 1},
    {&fx::kFaceModel, "Face", 2, 64, 64, 24},
    {&fx::kFaceModel, "Face", 11, 64, 64, 28},
    {&fx::kFaceModel, "Face", 17, 32, 32, 32},
    {&fx::kFaceModel, "Face", 33, 16, 16, 48},
    {&fx::kFaceModel, "Face", 58, 16, 16, 88},  // F16
    {&fx::kFaceModel, "Face", 64, 8, 8, 96},
    {&fx::kFaceModel, "Face", 80, 8, 8, 96},    // F8
    {&fx::kFaceModel, "Face", 81, 16, 16, 2},
    {&fx::kFaceModel, "Face", 84, 8, 8, 96},
    {&fx::kFaceModel, "Face", 85, 1, 512, 1},
    {&fx::kFaceModel, "Face", 88, 1, 384, 16},
    {&fx::kPoseModel, "Pose", 1, 226, 226, 3},      // padded input
    {&fx::kPoseModel, "Pose", 2, 112, 112, 24},     // stem
    {&fx::kPoseModel, "Pose", 12, 56, 56, 24},
    {&fx::kPoseModel, "Pose", 45, 14, 14, 112},
    {&fx::kPoseModel, "Pose", 63, 7, 7, 192},
    {&fx::kPoseModel, "Pose", 66, 14, 14, 288},     // 7 x 7 head's input
    {&fx::kPoseModel, "Pose", 76, 28, 28, 48},      // 14 x 14 head's input
    {&fx::kPoseModel, "Pose", 86, 56, 56, 24},      // 28 x 28 head's input
    {&fx::kPoseModel, "Pose", 90, 1, 1568, 1},
    {&fx::kPoseModel, "Pose", 105, 1, 1960, 1},
};

TEST(ModelTables, StageShapes) {
  for (const auto& c : kShapes) {
    const TensorDesc& t = c.model->tensors[c.tensor];
    EXPECT_EQ(shapeText(t), shapeText({1, c.h, c.w, c.c})) << c.model_name << " tensor " << c.tensor;
  }
}

struct OpCase {
  const ModelDesc* model;
  const char* model_name;
  // Index into the operations, whereas `a` and `b` are tensor indices. Operation 11 of the square
  // model, Mul of 6 and 11, reads tensor 11, which operation 10 wrote, and writes tensor 12.
  int32_t op;
  OpType type;
  int32_t a, b;
};

// Operand order matters for the gates (inputA the tensor, inputB the gate)
// and the skip connections; these spans pin the head, one gate, one decoder
// and the face detector's heads.
const OpCase kOps[] = {
    // block 1 gate on tensor 6
    {&fx::kSegSquareModel, "SegSquare", 6, OpType::GlobalMean, 6, -1},
    {&fx::kSegSquareModel, "SegSquare", 10, OpType::Sigmoid, 10, -1},
    {&fx::kSegSquareModel, "SegSquare", 11, OpType::Mul, 6, 11},
    // block 3 residual
    {&fx::kSegSquareModel, "SegSquare", 23, OpType::Add, 23, 18},
    // head
    {&fx::kSegSquareModel, "SegSquare", 83, OpType::GlobalMean, 83, -1},
    {&fx::kSegSquareModel, "SegSquare", 84, OpType::Conv2D, 83, -1},
    {&fx::kSegSquareModel, "SegSquare", 85, OpType::Conv2D, 84, -1},
    {&fx::kSegSquareModel, "SegSquare", 86, OpType::Relu, 85, -1},
    {&fx::kSegSquareModel, "SegSquare", 87, OpType::Sigmoid, 86, -1},
    {&fx::kSegSquareModel, "SegSquare", 88, OpType::Mul, 87, 88},
    {&fx::kSegSquareModel, "SegSquare", 89, OpType::Resize, 89, -1},
    // decoder 1: D(S3 = 24, U3 = 91)
    {&fx::kSegSquareModel, "SegSquare", 91, OpType::Add, 24, 91},
    {&fx::kSegSquareModel, "SegSquare", 92, OpType::GlobalMean, 92, -1},
    {&fx::kSegSquareModel, "SegSquare", 97, OpType::Mul, 24, 97},
    {&fx::kSegSquareModel, "SegSquare", 98, OpType::Add, 98, 91},
    {&fx::kSegSquareModel, "SegSquare", 99, OpType::Conv2D, 99, -1},
    {&fx::kSegSquareModel, "SegSquare", 101, OpType::DepthwiseConv2D, 101, -1},
    {&fx::kSegSquareModel, "SegSquare", 103, OpType::Add, 101, 103},
    // decoder 3 takes the stem output S1
    {&fx::kSegWideModel, "SegWide", 121, OpType::Add, 2, 121},
    {&fx::kSegWideModel, "SegWide", 127, OpType::Mul, 2, 127},
    {&fx::kSegWideModel, "SegWide", 134, OpType::TransposeConv2D, 134, -1},
    {&fx::kSegWideModel, "SegWide", 135, OpType::Sigmoid, 135, -1},
    // face: 24 -> 28 block with channel padding, 28 -> 32 stride 2 block
    {&fx::kFaceModel, "Face", 8, OpType::Pad, 6, -1},
    {&fx::kFaceModel, "Face", 9, OpType::Add, 9, 8},
    {&fx::kFaceModel, "Face", 11, OpType::DepthwiseConv2D, 11, -1},
    {&fx::kFaceModel, "Face", 12, OpType::MaxPool2D, 11, -1},
    {&fx::kFaceModel, "Face", 13, OpType::Conv2D, 12, -1},
    {&fx::kFaceModel, "Face", 14, OpType::Pad, 13, -1},
    {&fx::kFaceModel, "Face", 15, OpType::Add, 15, 14},
    // face heads and outputs
    {&fx::kFaceModel, "Face", 80, OpType::Conv2D, 58, -1},
    {&fx::kFaceModel, "Face", 81, OpType::Conv2D, 80, -1},
    {&fx::kFaceModel, "Face", 82, OpType::Conv2D, 58, -1},
    {&fx::kFaceModel, "Face", 83, OpType::Conv2D, 80, -1},
    {&fx::kFaceModel, "Face", 84, OpType::Copy, 81, -1},
    {&fx::kFaceModel, "Face", 87, OpType::Copy, 84, -1},
    {&fx::kFaceModel, "Face", 88, OpType::Concat, 85, 86},
    {&fx::kFaceModel, "Face", 89, OpType::Concat, 87, 88},
    // pose: decoder skips, the heads' rearranged inputs, the anchor order of the outputs
    {&fx::kPoseModel, "Pose", 68, OpType::Add, 48, 68},
    {&fx::kPoseModel, "Pose", 78, OpType::Add, 23, 78},
    {&fx::kPoseModel, "Pose", 65, OpType::DepthToSpace, 65, -1},
    {&fx::kPoseModel, "Pose", 66, OpType::Resize, 65, -1},
    {&fx::kPoseModel, "Pose", 86, OpType::Pad, 86, -1},
    {&fx::kPoseModel, "Pose", 104, OpType::Concat, 90, 97},
    {&fx::kPoseModel, "Pose", 105, OpType::Concat, 105, 104},
    {&fx::kPoseModel, "Pose", 109, OpType::Concat, 93, 100},
    {&fx::kPoseModel, "Pose", 110, OpType::Concat, 110, 109},
};

// Shapes alone would not reveal swapped operands or a skip taken from another tensor of the same
// size, so the exact indices are compared, with -1 for no second operand.
TEST(ModelTables, OperandsAtStageBoundaries) {
  for (const auto& c : kOps) {
    const OpDesc& op = c.model->ops[c.op];
    SCOPED_TRACE(std::string(c.model_name) + " operation " + std::to_string(c.op));
    EXPECT_EQ(op.type, static_cast<int32_t>(c.type));
    EXPECT_EQ(op.inputA, c.a);
    EXPECT_EQ(op.inputB, c.b);
  }
}

struct KernelCase {
  const ModelDesc* model;
  const char* model_name;
  int32_t op;
  // One number for both directions, so just square strides and kernels can be listed here.
  int32_t stride, kernel;
};

const KernelCase kKernels[] = {
    {&fx::kSegSquareModel, "SegSquare", 0, 2, 3},     // stem
    {&fx::kSegSquareModel, "SegSquare", 4, 2, 3},     // block 1 depthwise
    {&fx::kSegSquareModel, "SegSquare", 20, 1, 3},    // block 3 depthwise
    {&fx::kSegSquareModel, "SegSquare", 26, 2, 5},    // block 4 depthwise
    {&fx::kSegSquareModel, "SegSquare", 37, 1, 5},    // block 5 depthwise
    {&fx::kSegSquareModel, "SegSquare", 134, 2, 2},   // transposed output
    {&fx::kSegWideModel, "SegWide", 26, 2, 5},
    {&fx::kFaceModel, "Face", 0, 2, 5},               // stem
    {&fx::kFaceModel, "Face", 2, 1, 3},
    {&fx::kFaceModel, "Face", 11, 2, 3},
    {&fx::kFaceModel, "Face", 12, 2, 2},              // max pool
    {&fx::kFaceModel, "Face", 58, 2, 3},
    {&fx::kPoseModel, "Pose", 1, 2, 3},               // stem after its Pad
    {&fx::kPoseModel, "Pose", 14, 2, 5},
    {&fx::kPoseModel, "Pose", 87, 2, 3},              // 28 x 28 head
};

// Slots 0 and 1 hold the two strides, 6 and 7 the two kernel sides; each pair must equal the
// single value of the row.
TEST(ModelTables, KernelsAndStrides) {
  for (const auto& c : kKernels) {
    const OpDesc& op = c.model->ops[c.op];
    SCOPED_TRACE(std::string(c.model_name) + " operation " + std::to_string(c.op));
    EXPECT_EQ(op.params[0], c.stride);
    EXPECT_EQ(op.params[1], c.stride);
    EXPECT_EQ(op.params[6], c.kernel);
    EXPECT_EQ(op.params[7], c.kernel);
  }
}

TEST(ModelTables, SegmentationVariantsShareOperationsButNotWeights) {
  const ModelDesc& sq = fx::kSegSquareModel;
  const ModelDesc& wide = fx::kSegWideModel;
  // Must stop on a mismatch, since the loop indexes both operation lists with one count.
  ASSERT_EQ(sq.opCount, wide.opCount);
  for (int32_t i = 0; i < sq.opCount; ++i) {
    SCOPED_TRACE("operation " + std::to_string(i));
    const OpDesc& a = sq.ops[i];
    const OpDesc& b = wide.ops[i];
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.inputA, b.inputA);
    EXPECT_EQ(a.inputB, b.inputB);
    if (a.type == kCodeGlobalMean) {
      // The square file computes the mean as a full-window average pool and
      // keeps its window; the wide file uses a mean without parameters.
      const TensorDesc& in = sq.tensors[a.inputA];
      // A window as large as the picture, moved by its own size and unpadded, gives one value per
      // channel. Operation 83 reads a 16x16 tensor, so its slots are {16, 16, 1, 0, 0, 0, 16, 16}.
      const int32_t expect[8] = {in.w, in.h, 1, 0, 0, 0, in.h, in.w};
      for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(a.params[k], expect[k]) << "square slot " << k;
        EXPECT_EQ(b.params[k], 0) << "wide slot " << k;
      }
    } else {
      // Slots 4 and 5 are part of the comparison, so both models must also place their weights and
      // biases at the same offsets.
      for (int k = 0; k < 8; ++k) EXPECT_EQ(a.params[k], b.params[k]) << "slot " << k;
    }
  }
  ASSERT_EQ(sq.weightCount, wide.weightCount);
  // The layout is shared but the values are not. More than half have to differ, at least 53201 of
  // 106401, which would catch one model's weights being embedded twice.
  int differ = 0;
  for (int32_t k = 0; k < sq.weightCount; ++k) differ += sq.weights[k] != wide.weights[k];
  EXPECT_GT(differ, sq.weightCount / 2);
}

TEST(ModelTables, ResizeAndTransposeParameters) {
  for (const ModelDesc* m : {&fx::kSegSquareModel, &fx::kSegWideModel}) {
    int resizes = 0;
    for (int32_t i = 0; i < m->opCount; ++i) {
      const OpDesc& op = m->ops[i];
      if (op.type == static_cast<int32_t>(OpType::Resize)) {
        ++resizes;
        EXPECT_EQ(op.params[0], 0) << "align corners, operation " << i;
        EXPECT_EQ(op.params[1], 1) << "half-pixel centres, operation " << i;
        // The value 1 in this slot selects nearest neighbour.
        EXPECT_NE(op.params[2], 1) << "bilinear, operation " << i;
        const TensorDesc& in = m->tensors[op.inputA];
        const TensorDesc& out = m->tensors[op.output];
        // Each Resize exactly doubles both sides and keeps the channels, as from 9x16x128 to
        // 18x32x128 in the wide model.
        EXPECT_EQ(out.h, 2 * in.h);
        EXPECT_EQ(out.w, 2 * in.w);
        EXPECT_EQ(out.c, in.c);
      }
      if (op.type == kCodeTransposeConv) {
        EXPECT_EQ(op.params[2], 1) << "padding mode";
      }
    }
    // An exact count, so the checks inside the loop cannot be skipped unnoticed.
    EXPECT_EQ(resizes, 3);
  }
}

// ---------------------------------------------------------------------------
// Binary16 conversion

uint32_t bitsOf(float f) {
  uint32_t b;
  // Copying the bytes is a defined way to read a float's representation; reading it through a cast
  // pointer would break the aliasing rules.
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// Inverse of bitsOf, used to check one of the table's hexadecimal patterns against a computed
// value.
float floatOf(uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

struct HalfCase {
  uint16_t half;
  // Expected result as a bit pattern, since neither the sign of a zero nor a NaN can be checked
  // with ==.
  uint32_t floatBits;
};

// Covers both sides of each boundary of the format. For 0x3555 the exponent field is 13 and the
// fraction 341, giving (1024 + 341) / 4096 = 0.333251953125. The NaN rows show that the payload is
// dropped: 0x7C01, 0x7E00 and 0x7FFF all become the same quiet NaN, and just the sign is carried
// over.
const HalfCase kHalves[] = {
    {0x0000, 0x00000000u},  // +0
    {0x8000, 0x80000000u},  // -0
    {0x0001, 0x33800000u},  // smallest subnormal, 2^-24
    {0x03FF, bitsOf(1023.0f * 5.9604644775390625e-08f)},  // largest subnormal
    {0x8001, 0xB3800000u},  // negative subnormal
    {0x0200, 0x38000000u},  // 2^-15, a subnormal with one bit
    {0x0400, 0x38800000u},  // smallest normal, 2^-14
    {0x3C00, 0x3F800000u},  // 1
    {0x3C01, bitsOf(1.0f + 1.0f / 1024.0f)},
    {0x3555, bitsOf(0.333251953125f)},
    {0xC000, 0xC0000000u},  // -2
    {0x7BFF, bitsOf(65504.0f)},  // largest finite
    {0x7C00, 0x7F800000u},  // +infinity
    {0xFC00, 0xFF800000u},  // -infinity
    {0x7E00, 0x7FC00000u},  // quiet NaN
    {0x7C01, 0x7FC00000u},  // signalling NaN payload is quieted
    {0x7FFF, 0x7FC00000u},
    {0xFE00, 0xFFC00000u},  // negative NaN keeps its sign
};

TEST(HalfToFloat, ConvertsExactly) {
  for (const auto& c : kHalves) {
    EXPECT_EQ(bitsOf(fx::halfToFloat(c.half)), c.floatBits)
        << std::hex << "half 0x" << c.half << " gave " << fx::halfToFloat(c.half);
  }
  EXPECT_EQ(fx::halfToFloat(0x0001), 5.9604645e-08f);
  EXPECT_EQ(fx::halfToFloat(0x0400), std::ldexp(1.0f, -14));
  // Confirms the table's own pattern for 2^-24 independently of the conversion.
  EXPECT_EQ(floatOf(0x33800000u), std::ldexp(1.0f, -24));
}

// Every finite binary16 value round-trips through the conversion: the result
// is the value (m + 1024)·2^(e-25) or m·2^-24, checked against ldexp.
TEST(HalfToFloat, AllFiniteValuesMatchTheirDefinition) {
  // The counter is wider than 16 bits on purpose: a uint16_t would wrap to 0 after 0xFFFF and the
  // loop would never end.
  for (uint32_t h = 0; h < 0x10000u; ++h) {
    const uint32_t e = (h >> 10) & 0x1Fu;
    // Exponent field 31 holds the infinities and NaNs, which have no value to compute and are
    // covered by the table above.
    if (e == 31) continue;
    const uint32_t mant = h & 0x3FFu;
    // Field 0 means a subnormal without the implicit leading bit. Otherwise 1024 restores that
    // bit: 0x3C01 has exponent 15 and fraction 1, so it is 1025 * 2^-10 = 1.0009765625.
    double v = e == 0 ? std::ldexp(static_cast<double>(mant), -24)
                      : std::ldexp(static_cast<double>(mant + 1024), static_cast<int>(e) - 25);
    // Negating last turns the zero of 0x8000 into -0, which the bitwise comparison tells apart
    // from +0.
    if (h & 0x8000u) v = -v;
    const float got = fx::halfToFloat(static_cast<uint16_t>(h));
    // The cast to float loses nothing: at most 11 significant bits are in use and the exponents
    // lie well inside the range of float, so exact equality is the right test.
    ASSERT_EQ(bitsOf(got), bitsOf(static_cast<float>(v))) << std::hex << "half 0x" << h;
  }
}

}  // namespace
