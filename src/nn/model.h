// Constant description of an embedded network: tensor shapes, operations in
// execution order and binary16 weights. The tables are trusted.
#pragma once

#include <cstdint>

namespace fx {

struct TensorDesc {
  int32_t n, h, w, c;  // NHWC
};

enum class OpType : int32_t {
  Conv2D = 1,
  DepthwiseConv2D = 2,
  HardSwish = 3,
  Relu = 4,
  Relu6 = 5,
  Sigmoid = 6,
  Add = 7,
  Mul = 8,
  GlobalMean = 9,
  AvgPool2D = 10,
  MaxPool2D = 11,
  Resize = 12,
  Pad = 13,
  Copy = 14,
  Concat = 15,
  TransposeConv2D = 16,
  DepthToSpace = 17,
};

struct OpDesc {
  int32_t type;  // an OpType code; any other code does nothing when run
  int32_t inputA;
  int32_t inputB;  // -1 for one input
  int32_t output;
  int32_t params[8];
};

struct ModelDesc {
  const TensorDesc* tensors;
  int32_t tensorCount;
  const OpDesc* ops;
  int32_t opCount;
  const uint16_t* weights;  // binary16 bit patterns
  int32_t weightCount;
  int32_t inputTensor;
  int32_t outputTensor;
  int32_t secondOutputTensor;  // -1 when there is none
  int32_t outputCount;
};

extern const ModelDesc kSegSquareModel;  // 256 x 256 person segmentation
extern const ModelDesc kSegWideModel;    // 256 x 144 person segmentation
extern const ModelDesc kFaceModel;       // 128 x 128 face detector
extern const ModelDesc kPoseModel;       // 224 x 224 pose detector

// Exact binary16 -> binary32 conversion (subnormals exact, NaN quieted to 0x7FC00000).
float halfToFloat(uint16_t bits);

}  // namespace fx
