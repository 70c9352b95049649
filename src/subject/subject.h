// The subject stage: finds the performer for the look. On the GL thread it
// reads reduced copies of the frame back asynchronously, hands them to its
// analysis worker, takes the worker's results in, eases the published record
// toward them and renders the full-resolution person mask the look samples.
// The GL thread never waits for the worker or for the GPU.
#pragma once

#include <cstdint>

#include "gl/gl_state.h"
#include "gl/program.h"
#include "gl/texture.h"
#include "subject/subject_state.h"
#include "subject/subject_worker.h"

namespace fx {

// Fragment bodies of the stage's passes "subject-down", "subject-refine" and
// "subject-alpha" (completed by buildFragmentSource).
extern const char* const kSubjectDownBody;
extern const char* const kSubjectRefineBody;
extern const char* const kSubjectAlphaBody;

// One asynchronous read-back: a pixel-pack buffer and the fence that says
// when the copy into it has finished. A slot is free, in flight (fence set)
// or ready (the copy has finished and waits for the worker to be free).
struct ReadbackSlot {
  uint32_t buffer = 0;     // GL buffer name, 0 = none
  void* fence = nullptr;   // GLsync; null unless in flight
  uint32_t polls = 0;      // polls of the fence since it was set
  bool ready = false;      // finished, not yet handed to the worker
  uint64_t sequence = 0;   // order of submission; the newest ready slot is handed over
  int32_t width = 0;
  int32_t height = 0;
  bool hasFaceCrop = false;
  bool bgra = false;  // read in B, G, R, A order
  float faceRoi[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  int32_t faceKind = 0;  // where the crop was placed (FaceCrop)
  bool hasPersonCrop = false;  // a person crop follows the frame and face crop
  SubjectWorker::PersonCrop personCrop;
  double time = 0.0;     // the stage's time when the frame was taken
};

class Subject {
 public:
  // Bytes of one read-back buffer: the largest reduced frame, a face crop
  // and a person crop.
  static constexpr int32_t kReadbackBytes = 256 * 256 * 4 + 128 * 128 * 4 + 256 * 256 * 4;

  Subject() = default;
  ~Subject();  // stops the worker; no GL call
  Subject(const Subject&) = delete;
  Subject& operator=(const Subject&) = delete;

  // Builds the programs, textures and read-back buffers on the current
  // context. False when any of them cannot be made.
  bool initGL();

  // The per-frame work, before the look draws. inputTexture is the host's
  // input (premultiplied), (maxU, maxV) the used part of it; width x height
  // the frame in pixels. targetFramebuffer is bound again on return.
  void process(uint32_t inputTexture, float maxU, float maxV, int32_t width, int32_t height,
               PersonMode mode, float edgeSoft, bool wantsFace, double time, double deltaTime,
               uint32_t targetFramebuffer);

  // The mask the look samples (red channel, 0..1): the refined mask when
  // there is one; in WholeFrame a 1 x 1 white texture; otherwise (the mask
  // target could not be made) a 1 x 1 black one, so nobody counts as the
  // performer.
  uint32_t maskTexture() const;

  // Stops the worker, then releases every GL object. The records keep their
  // values.
  void releaseGL();

  // The eased measurements the look reads; valid for the life of the stage.
  const SubjectState& state() const { return state_; }

  // Size of the refined mask: the frame's proportions with the longer side
  // at most about 1280 pixels.
  static void refinedMaskSize(int32_t width, int32_t height, int32_t* maskWidth,
                              int32_t* maskHeight);
  // Size of the frame the network sees: 256 x 144 for frames at least 1.3
  // times as wide as high, else 256 x 256.
  static void reducedFrameSize(int32_t width, int32_t height, int32_t* reducedWidth,
                               int32_t* reducedHeight);

  // The worker, for tests and offline tools (waitUntilIdle, setSegmentOverride).
  SubjectWorker& worker() { return worker_; }
  // The 128 x 128 face crop target, for tests: it stays unmade while no
  // crop is drawn.
  const RenderTarget& faceCropTarget() const { return faceTarget; }
  // The 256 x 256 person crop target, likewise.
  const RenderTarget& personCropTarget() const { return personTarget; }

  // Failures a test can force where the GL would rarely fail: a target that
  // cannot be made, a read-back buffer that cannot be mapped. All clear in
  // the plug-in.
  struct Faults {
    bool maskTarget = false;
    bool reducedTarget = false;
    bool faceTarget = false;
    bool personTarget = false;
    bool map = false;
  };
  void setFaults(const Faults& faults) { faults_ = faults; }
  // The read-back ring, for tests.
  const ReadbackSlot& slot(int i) const { return slots[i]; }
  // For tests: read back in B, G, R, A order whatever the driver prefers.
  void forceBgraReadback() { readBgra = true; }

  // Whether a reduced frame is due at `time`, `lastSubmit` being the time of
  // the last one sent (negative: none) and `frameStep` the host's frame step.
  // At most about one every 1/30 s: a frame is due when 1/30 s has passed,
  // less half a host frame (never more than 1/30 - 1/36 s, never less than
  // 1 ms), so that frame steps that add up to 1/30 s with rounding or
  // jitter still count; or when the clock went backwards.
  static bool submissionDue(double time, double lastSubmit, double frameStep);

  // Where the moving parts of the mask of `result` are drawn at `time`:
  // writes for each x0, x1 (the columns it spans in the mask, frame widths)
  // and its shift (frame widths and heights, y up), its motion times the
  // mask's age, and returns their count. The age counts at most kMaxMaskLead
  // (a mask older than that is from a stalled worker, and its motion is no
  // guide), the shift at most kMaxMaskShift each way.
  static int32_t maskShifts(const SubjectState& result, double time, float parts[][4]);
  static constexpr double kMaxMaskLead = 0.15;
  static constexpr float kMaxMaskShift = 0.1f;

 private:
  void warmUp();
  void pollReadbacks();
  void submitFrame(ReadbackSlot& slot, uint32_t inputTexture, float maxU, float maxV,
                   bool wantsCrop, double time, uint32_t targetFramebuffer);
  void takeResult();
  void ease(double deltaTime);
  void drawMask(uint32_t inputTexture, float maxU, float maxV, int32_t maskWidth,
                int32_t maskHeight, PersonMode mode, float edgeSoft, const float parts[][4],
                int32_t partCount, uint32_t targetFramebuffer);

  SubjectWorker worker_;

  // GL thread only.
  Program downProgram;
  Program refineProgram;
  Program alphaProgram;
  FullscreenPass fullscreen;
  RenderTarget maskTarget;     // R8, the refined mask
  Texture networkMask;         // R8, the worker's latest mask
  Texture fullMask;            // R8, 1 x 1, 255
  Texture emptyMask;           // R8, 1 x 1, 0: no person, when maskTarget cannot be made
  RenderTarget reducedTarget;  // RGBA8, the frame for the network
  RenderTarget faceTarget;     // RGBA8, 128 x 128 crop around the head
  RenderTarget personTarget;   // RGBA8, 256 x 256 crop around a followed person
  Sampler inputSampler;        // linear, clamp to edge: how the host's input is read
  ReadbackSlot slots[3];
  // Read-backs in B, G, R, A order: the driver's preferred read format for
  // an RGBA8 framebuffer, asked once at initGL. Read in any other format
  // the driver would convert on the GL thread (some in software).
  bool readBgra = false;
  bool ready = false;
  bool haveResult = false;
  double lastSubmitTime = -1.0;
  uint64_t submitSequence = 0;
  bool wholeFrame = false;  // the last process ran in WholeFrame
  bool startFailureLogged = false;
  Faults faults_;
  int32_t reducedWidth = 256;
  int32_t reducedHeight = 144;
  uint64_t consumedSerial = 0;
  SubjectState target;  // the latest result taken
  SubjectState state_;  // published, eased toward target
};

}  // namespace fx
