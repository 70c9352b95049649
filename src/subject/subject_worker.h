// The analysis worker of one subject stage and everything it shares with the
// GL thread. The two threads meet only through the members below, all guarded
// by one mutex; frames and masks change hands by exchanging array storage.
//
// The worker waits for a reduced frame (RGBA bytes, bottom row first, straight
// colour) and orders the search for the performers: the pose detector finds
// people (pose_detect) and they are followed (person_tracks); the segmentation
// net runs on the whole frame and on a crop around a followed person, the
// crops' masks merged into the frame's; the face detector runs on the face
// crop that may follow the frame; the presence decision (presence) says
// whether anybody is there at all. It smooths the mask over time, measures
// the person and the frame, and publishes an 8-bit mask (bottom row first)
// with an fx::SubjectState, and places the next face crop on the face or the
// head. It never touches GL.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "subject/face_detect.h"
#include "subject/pose_detect.h"
#include "subject/subject_state.h"

namespace fx {

class SubjectWorker {
 public:
  // Size in bytes of the face crop that may follow a reduced frame.
  static constexpr int32_t kFaceCropSize = 128;
  static constexpr size_t kFaceCropBytes = 128 * 128 * 4;
  // Size of the person crop that may follow them (the square net's input).
  static constexpr int32_t kPersonCropSize = 256;
  static constexpr size_t kPersonCropBytes = 256 * 256 * 4;

  // Where a person crop is taken: x0, y0, w, h in frame coordinates (y up),
  // and the followed person it is for (0: none).
  struct PersonCrop {
    float rect[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    int32_t track = 0;
  };

  SubjectWorker() = default;
  ~SubjectWorker();  // stops the thread
  SubjectWorker(const SubjectWorker&) = delete;
  SubjectWorker& operator=(const SubjectWorker&) = delete;

  // Starts the thread when none runs. Before the first thread of the process
  // the library pins itself in memory, so it is never unloaded under a
  // running worker. Throws std::system_error when the thread cannot start.
  void start();
  bool running() const { return worker_.joinable(); }

  // Asks the worker to end, wakes it and joins it: a frame being analysed is
  // finished and published first, a pending frame is discarded. A new worker
  // can be started afterwards.
  void stopWorker();

  // --- GL thread side; each call holds the lock only for flags and copies ---

  // True when no frame is pending and the worker is not analysing one.
  bool idle();
  // As idle(), and records the frame's width over height for placing the
  // next face crop.
  bool idleWithAspect(float aspect);

  // Copies a reduced frame (w * h RGBA bytes, plus a 128 x 128 crop when
  // hasFaceCrop) into the hand-off and wakes the worker. Refused (false) while
  // a frame is pending or the worker is busy, and for a size that does not
  // match the bytes given.
  // cropKind: the FaceCrop kind of the crop, as nextFaceCrop gave it.
  // bgra: the bytes are in B, G, R, A order (the driver's preferred read
  // format); the worker puts them in RGBA order before using them.
  // time: the frame's time in seconds (never decreasing within a run); a
  // negative time takes the worker's own clock.
  // personCrop: when given, a kPersonCropSize square crop (RGBA bytes, bottom
  // row first) taken where it says follows the frame and the face crop.
  bool handOff(const uint8_t* bytes, size_t size, int32_t w, int32_t h, bool hasFaceCrop,
               const float faceRoi[4], int32_t cropKind = 0, bool bgra = false,
               double time = -1.0, const PersonCrop* personCrop = nullptr);

  // Whether the next frame should carry a person crop, and where to take it
  // (from the full picture: a person far away is a few pixels tall in the
  // reduced frame).
  bool nextPersonCrop(PersonCrop* crop);

  // Whether the next frame should carry a face crop whatever the look
  // wants: while nobody is present a face found makes them present, and a
  // person present only by their face (a close-up) stays only while it is
  // found again.
  bool wantsFaceSearch();

  // The rectangle (x0, y0, w, h) where the next face crop should be taken.
  void nextFaceRoi(float roi[4]);
  // The same, with its FaceCrop kind.
  void nextFaceCrop(float roi[4], int32_t* kind);

  // When a result newer than *consumedSerial exists: updates *consumedSerial,
  // calls use(maskBytes, maskWidth, maskHeight, latest) with the lock held and
  // returns true.
  template <class Use>
  bool takeResult(uint64_t* consumedSerial, Use&& use) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (resultSerial_ == *consumedSerial || maskBytes_.empty()) return false;
    *consumedSerial = resultSerial_;
    use(maskBytes_.data(), maskWidth_, maskHeight_, latest_);
    return true;
  }

  // --- Seams for tests and offline tools ---

  // Waits until the worker is idle (no frame pending, none being analysed),
  // at most timeoutSeconds. True when it is.
  bool waitUntilIdle(double timeoutSeconds);

  // Number of results published since construction.
  uint64_t publishedResults();
  // Number of frames taken for analysis that carried a face crop.
  uint64_t faceCropFrames();

  // Replaces the network: fill(context, rgb, w, h, mask) writes w * h
  // probabilities (rows top first) for the converted frame rgb. It runs on the
  // worker thread and may throw or block like the network could. Null
  // restores the network.
  using SegmentOverride = void (*)(void* context, const float* rgb, int32_t w, int32_t h,
                                   float* mask);
  void setSegmentOverride(SegmentOverride fill, void* context);

  // Replaces the face detector: detect(context, crop, roi, face) fills *face
  // for a 128 x 128 crop (RGBA bytes, bottom row first) taken from roi of the
  // frame. It runs on the worker thread in the detector's place, only for
  // frames with a crop and a person. Null restores the detector.
  using FaceOverride = void (*)(void* context, const uint8_t* crop, const float roi[4],
                                FaceDetection* face);
  void setFaceOverride(FaceOverride detect, void* context);

  // Replaces the pose detector: detect(context, frame, w, h, people, maxOut,
  // best) writes at most maxOut people for a frame (RGBA bytes, bottom row
  // first), returns their count and the best probability in *best. Null
  // restores the detector. With a segment override and no pose override the
  // mask alone decides whether a person is there (a region of it makes one)
  // and no crops run: tests of the mask's handling keep their meaning.
  using PoseOverride = int32_t (*)(void* context, const uint8_t* frame, int32_t w, int32_t h,
                                   PoseDetection* people, int32_t maxOut, float* best);
  void setPoseOverride(PoseOverride detect, void* context);

  // While set, start() throws std::system_error as if the system refused
  // the thread. Clear in the plug-in.
  void setStartFault(bool fail) { startFault_ = fail; }

  // After this many failed analyses in a row the worker lets frames go by
  // unanalysed, twice as many after each further failure, up to
  // kMaxBackOffFrames, so a failure that repeats (a model that cannot be
  // allocated) is not retried on every frame.
  static constexpr int32_t kFailuresBeforeBackOff = 2;
  static constexpr int32_t kMaxBackOffFrames = 64;

 private:
  void runWorker();
  void reportFailure(int32_t cause, const char* what);
  void publish(std::vector<uint8_t>& bytes, int32_t w, int32_t h, SubjectState& result,
               bool regionFound, bool searched, int32_t cropKind, bool wantsFaceSearch,
               const PersonCrop& nextCrop);

  std::mutex mutex_;
  std::condition_variable wake_;  // frames and stop requests for the worker
  std::condition_variable idle_;  // the worker finished a frame (for waitUntilIdle)
  std::thread worker_;

  // Shared with the worker, under mutex_.
  bool stopRequested_ = false;
  bool framePending_ = false;
  bool workerBusy_ = false;
  std::vector<uint8_t> frameBytes_;
  int32_t frameWidth_ = 0;
  int32_t frameHeight_ = 0;
  bool frameHasFaceCrop_ = false;
  bool frameBgra_ = false;
  float frameFaceRoi_[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  int32_t frameFaceKind_ = 0;
  double frameTime_ = -1.0;
  bool frameHasPersonCrop_ = false;
  PersonCrop framePersonCrop_;
  bool wantsFaceSearch_ = true;
  PersonCrop nextPersonCrop_;
  std::vector<uint8_t> maskBytes_;
  int32_t maskWidth_ = 0;
  int32_t maskHeight_ = 0;
  SubjectState latest_;
  uint64_t resultSerial_ = 0;
  uint64_t faceCropFrames_ = 0;
  float nextFaceRoi_[4] = {0.35f, 0.55f, 0.3f, 0.3f};
  FaceCrop nextFaceKind_ = FaceCrop::OnHead;
  // The last published result's face, kept through the miss of a crop that
  // was placed before that face was found.
  bool lastHadFace_ = false;
  float lastFace_[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float lastFaceScore_ = 0.0f;
  float aspect_ = 1.7777778f;
  SegmentOverride segmentOverride_ = nullptr;
  void* segmentContext_ = nullptr;
  FaceOverride faceOverride_ = nullptr;
  void* faceContext_ = nullptr;
  PoseOverride poseOverride_ = nullptr;
  void* poseContext_ = nullptr;
  bool startFault_ = false;  // GL thread only
  // Causes of skipped frames already logged by this stage (bit per cause);
  // touched only by the worker thread, kept across restarts of the thread.
  uint32_t loggedCauses_ = 0;
};

}  // namespace fx
