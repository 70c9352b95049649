#include "subject/subject_worker.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "host/log.h"
#include "nn/net.h"
#include "subject/face_detect.h"
#include "subject/mask_motion.h"
#include "subject/person_stats.h"
#include "subject/person_tracks.h"
#include "subject/pose_detect.h"
#include "subject/presence.h"
#include "subject/segmenter.h"

namespace fx {
namespace {

std::atomic<bool> libraryPinned{false};

// The longest the pose detector waits between runs, in seconds of stage time.
constexpr double kDetectorGap = 0.5;
// A second look waits this many analyses for its crop from the full picture
// (frames in flight were read back before it was asked for), then cuts the
// crop from the reduced frame.
constexpr int32_t kLookWaits = 4;

// Why an analysis failed, for logging each cause once per stage.
enum FailureCause : int32_t {
  kOutOfMemory = 0,
  kNetUnavailable = 1,  // a net that failed to load cannot hold the frame
  kSystemError = 2,     // a mutex or another system facility failed
  kOtherError = 3,
  kUnknown = 4,
};

// Keeps the library that holds this code loaded until the process ends, so a
// host that unloads the plug-in cannot pull the code from under a worker.
void pinLibrary() {
  if (libraryPinned.exchange(true)) return;
#if defined(_WIN32)
  HMODULE module = nullptr;
  GetModuleHandleExW(5 /* FROM_ADDRESS | PIN */, reinterpret_cast<LPCWSTR>(&pinLibrary), &module);
#else
  // Linux and macOS: the handle is never closed, and RTLD_NODELETE keeps the
  // image mapped even past the host's last dlclose (macOS counts a
  // RTLD_NOLOAD handle as a reference too).
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&pinLibrary), &info) != 0 && info.dli_fname != nullptr)
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NODELETE | RTLD_NOLOAD);
#endif
}

// Working arrays of one worker thread; they keep their storage between frames.
struct Scratch {
  NetScratch tensors;             // run-time tensors of the nets, which run one at a time
  Segmenter segmenter{&tensors};
  FaceDetector face{&tensors};    // anchors now, the net on the first crop
  PoseDetector pose{&tensors};    // anchors now, the net on the first frame
  PoseDetection people[kMaxPoses];
  PersonTracks tracks;
  Presence presence;
  uint64_t analyses = 0;          // frames analysed by this thread
  double lastDetection = 0.0;     // stage time of the pose detector's last run
  int32_t lookWaits = 0;          // analyses a due second look has waited for its crop
  std::vector<uint8_t> lookCrop;  // a second look's crop cut from the reduced frame
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::vector<uint8_t> frame;     // the frame taken from the hand-off
  std::vector<float> rgb;         // the frame as the network sees it
  std::vector<float> cropRgb;     // a crop for a segment override
  std::vector<float> current;     // this frame's (merged, smoothed) mask
  std::vector<float> previous;    // the last analysed frame's smoothed mask
  int32_t previousWidth = 0;
  int32_t previousHeight = 0;
  PersonStats stats;
  MaskMotion motion;
  std::vector<uint8_t> maskBytes;  // prepared for publishing
  int32_t failuresInARow = 0;
  int32_t framesToLetGo = 0;  // back-off after repeated failures
};

// RGBA bytes, bottom row first -> RGB floats 0..1, top row first. Returns the
// number of pixels whose alpha is below 128.
int32_t convertFrame(const uint8_t* bytes, int32_t w, int32_t h, float* rgb) {
  const float scale = 1.0f / 255.0f;
  int32_t alphaLow = 0;
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t* src = bytes + static_cast<size_t>(h - 1 - r) * w * 4;
    float* dst = rgb + static_cast<size_t>(r) * w * 3;
    for (int32_t x = 0; x < w; ++x) {
      dst[0] = src[0] * scale;
      dst[1] = src[1] * scale;
      dst[2] = src[2] * scale;
      if (src[3] < 128) ++alphaLow;
      src += 4;
      dst += 3;
    }
  }
  return alphaLow;
}

// Confident values (near 0 or 1) are taken at once, uncertain ones (near 0.5)
// move 35 % of the way per frame. Returns the mean absolute change.
float smoothMask(float* mask, const float* previous, size_t n) {
  double change = 0.0;
  for (size_t j = 0; j < n; ++j) {
    const float v = mask[j];
    const float p = previous[j];
    change += std::fabs(v - p);
    mask[j] = (std::fabs(2.0f * v - 1.0f) * 0.65f + 0.35f) * (v - p) + p;
  }
  return n > 0 ? static_cast<float>(change / static_cast<double>(n)) : 0.0f;
}

// A fixed place in the dissolve order, 0..1, for the 4 x 4 block of mask
// pixels that holds (x, y): about a character cell of the look at its
// default size.
float dissolveRank(int32_t x, int32_t y) {
  uint32_t v = static_cast<uint32_t>(x / 4) * 73856093u ^ static_cast<uint32_t>(y / 4) * 19349663u;
  v ^= v >> 13;
  v *= 0x5bd1e995u;
  v ^= v >> 15;
  return static_cast<float>(v & 0xffffu) / 65536.0f;
}

// Mask rows top first -> bytes bottom row first, halves rounded away from
// zero. A shown share below 1 dissolves the mask: blocks whose rank is not
// below it are cleared, so a look that draws where the mask reaches one half
// eases in and out block by block instead of cutting.
void maskToBytes(const float* mask, int32_t w, int32_t h, float shown, std::vector<uint8_t>& bytes) {
  bytes.resize(static_cast<size_t>(w) * h);
  for (int32_t r = 0; r < h; ++r) {
    const float* src = mask + static_cast<size_t>(r) * w;
    uint8_t* dst = bytes.data() + static_cast<size_t>(h - 1 - r) * w;
    for (int32_t x = 0; x < w; ++x) {
      const bool kept = shown >= 1.0f || dissolveRank(x, r) < shown;
      const float v = kept ? std::min(std::max(src[x], 0.0f), 1.0f) : 0.0f;
      dst[x] = static_cast<uint8_t>(std::round(v * 255.0f));
    }
  }
}

}  // namespace

SubjectWorker::~SubjectWorker() { stopWorker(); }

void SubjectWorker::start() {
  if (worker_.joinable()) return;
  if (startFault_)
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  pinLibrary();
  worker_ = std::thread(&SubjectWorker::runWorker, this);
}

void SubjectWorker::stopWorker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopRequested_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  workerBusy_ = false;
  stopRequested_ = false;
  framePending_ = false;
  idle_.notify_all();
}

bool SubjectWorker::idle() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !framePending_ && !workerBusy_;
}

bool SubjectWorker::idleWithAspect(float aspect) {
  std::lock_guard<std::mutex> lock(mutex_);
  aspect_ = aspect;
  return !framePending_ && !workerBusy_;
}

bool SubjectWorker::handOff(const uint8_t* bytes, size_t size, int32_t w, int32_t h,
                            bool hasFaceCrop, const float faceRoi[4], int32_t cropKind,
                            bool bgra, double time, const PersonCrop* personCrop) {
  if (bytes == nullptr || w <= 0 || h <= 0) return false;
  const size_t expected = static_cast<size_t>(w) * static_cast<size_t>(h) * 4 +
                          (hasFaceCrop ? kFaceCropBytes : 0) +
                          (personCrop != nullptr ? kPersonCropBytes : 0);
  if (size != expected) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (framePending_ || workerBusy_) return false;
    frameBytes_.assign(bytes, bytes + size);  // reuses the storage the worker handed back
    frameWidth_ = w;
    frameHeight_ = h;
    frameHasFaceCrop_ = hasFaceCrop;
    frameBgra_ = bgra;
    std::copy(faceRoi, faceRoi + 4, frameFaceRoi_);
    frameFaceKind_ = cropKind;
    frameTime_ = time;
    frameHasPersonCrop_ = personCrop != nullptr;
    framePersonCrop_ = personCrop != nullptr ? *personCrop : PersonCrop();
    framePending_ = true;
  }
  wake_.notify_one();
  return true;
}

bool SubjectWorker::nextPersonCrop(PersonCrop* crop) {
  std::lock_guard<std::mutex> lock(mutex_);
  *crop = nextPersonCrop_;
  return nextPersonCrop_.track > 0;
}

bool SubjectWorker::wantsFaceSearch() {
  std::lock_guard<std::mutex> lock(mutex_);
  return wantsFaceSearch_;
}

void SubjectWorker::nextFaceRoi(float roi[4]) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::copy(nextFaceRoi_, nextFaceRoi_ + 4, roi);
}

void SubjectWorker::nextFaceCrop(float roi[4], int32_t* kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::copy(nextFaceRoi_, nextFaceRoi_ + 4, roi);
  *kind = static_cast<int32_t>(nextFaceKind_);
}

bool SubjectWorker::waitUntilIdle(double timeoutSeconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return idle_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                        [this] { return !framePending_ && !workerBusy_; });
}

uint64_t SubjectWorker::publishedResults() {
  std::lock_guard<std::mutex> lock(mutex_);
  return resultSerial_;
}

uint64_t SubjectWorker::faceCropFrames() {
  std::lock_guard<std::mutex> lock(mutex_);
  return faceCropFrames_;
}

void SubjectWorker::setSegmentOverride(SegmentOverride fill, void* context) {
  std::lock_guard<std::mutex> lock(mutex_);
  segmentOverride_ = fill;
  segmentContext_ = context;
}

void SubjectWorker::setFaceOverride(FaceOverride detect, void* context) {
  std::lock_guard<std::mutex> lock(mutex_);
  faceOverride_ = detect;
  faceContext_ = context;
}

void SubjectWorker::setPoseOverride(PoseOverride detect, void* context) {
  std::lock_guard<std::mutex> lock(mutex_);
  poseOverride_ = detect;
  poseContext_ = context;
}

// regionFound: the mask holds a person-sized region (whether or not anybody
// is present), which places the next face crop. searched: the face detector
// ran on this frame's crop, of kind cropKind.
// The next crop follows a face found; after a miss the search moves on
// (head, box, whole frame, head again), but only when the crop that missed
// is the one last placed: frames in flight carry crops placed before the
// latest result, and their misses neither move the search on nor hide a
// face found since.
void SubjectWorker::publish(std::vector<uint8_t>& bytes, int32_t w, int32_t h,
                            SubjectState& result, bool regionFound, bool searched,
                            int32_t cropKind, bool wantsFaceSearch, const PersonCrop& nextCrop) {
  std::lock_guard<std::mutex> lock(mutex_);
  wantsFaceSearch_ = wantsFaceSearch;
  nextPersonCrop_ = nextCrop;
  if (regionFound) {
    FaceCrop kind = nextFaceKind_;
    const bool olderCrop = searched && cropKind != static_cast<int32_t>(FaceCrop::OnFace);
    if (olderCrop && lastHadFace_ && nextFaceKind_ == FaceCrop::OnFace) {
      // A crop placed before the face was found (on the head, the box or the
      // whole frame) neither hides that face nor replaces it: it sees the
      // face smaller, or another one.
      result.hasFace = true;
      result.faceScore = lastFaceScore_;
      std::copy(lastFace_, lastFace_ + 4, result.face);
    } else if (result.hasFace) {
      kind = FaceCrop::OnFace;
    } else if (searched && cropKind == static_cast<int32_t>(nextFaceKind_)) {
      kind = nextFaceSearch(nextFaceKind_);
    } else if (searched && lastHadFace_ && nextFaceKind_ == FaceCrop::OnFace) {
      result.hasFace = true;  // an older crop missed; the face found since stands
      result.faceScore = lastFaceScore_;
      std::copy(lastFace_, lastFace_ + 4, result.face);
    }
    if (kind == FaceCrop::OnFace && !result.hasFace) kind = FaceCrop::OnHead;
    placeFaceCrop(kind, result, aspect_, nextFaceRoi_);
    nextFaceKind_ = kind;
  }
  lastHadFace_ = result.hasFace;
  lastFaceScore_ = result.faceScore;
  std::copy(result.face, result.face + 4, lastFace_);
  maskBytes_.swap(bytes);
  maskWidth_ = w;
  maskHeight_ = h;
  ++resultSerial_;
  latest_ = result;
}

// Each cause is logged once per stage (worker restarts included); logging
// never throws.
void SubjectWorker::reportFailure(int32_t cause, const char* what) {
  const uint32_t bit = 1u << cause;
  if ((loggedCauses_ & bit) != 0) return;
  loggedCauses_ |= bit;
  static const char* const kNames[] = {"out of memory", "network unavailable", "system error",
                                       "error", "unknown"};
  if (what != nullptr && what[0] != '\0')
    log("analysis frame skipped (exception): %s: %s", kNames[cause], what);
  else
    log("analysis frame skipped (exception): %s", kNames[cause]);
}

void SubjectWorker::runWorker() {
  Scratch s;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopRequested_ || framePending_; });
    if (stopRequested_) return;
    s.frame.swap(frameBytes_);
    framePending_ = false;
    workerBusy_ = true;
    const int32_t w = frameWidth_;
    const int32_t h = frameHeight_;
    const bool hasFaceCrop = frameHasFaceCrop_;
    const bool bgra = frameBgra_;
    const int32_t faceKind = frameFaceKind_;
    const bool hasPersonCrop = frameHasPersonCrop_;
    const PersonCrop personCrop = framePersonCrop_;
    float faceRoi[4];
    std::copy(frameFaceRoi_, frameFaceRoi_ + 4, faceRoi);
    if (hasFaceCrop) ++faceCropFrames_;
    const SegmentOverride segmentOverride = segmentOverride_;
    void* const segmentContext = segmentContext_;
    const FaceOverride faceOverride = faceOverride_;
    void* const faceContext = faceContext_;
    const PoseOverride poseOverride = poseOverride_;
    void* const poseContext = poseContext_;
    const float aspect = aspect_;
    const double now =
        frameTime_ >= 0.0
            ? frameTime_
            : std::chrono::duration<double>(std::chrono::steady_clock::now() - s.started).count();
    lock.unlock();

    // A read-back in the driver's B, G, R, A order becomes RGBA here, off
    // the GL thread (frame and crop alike: both are 4 bytes a pixel).
    if (bgra)
      for (size_t i = 0; i + 3 < s.frame.size(); i += 4) std::swap(s.frame[i], s.frame[i + 2]);

    // Backing off after repeated failures: the frame goes by unanalysed.
    const bool letGo = s.framesToLetGo > 0;
    if (letGo) --s.framesToLetGo;
    bool failed = false;
    // Called inside the handler, while the exception (and its text) lives.
    auto fail = [&](int32_t cause, const char* what) {
      failed = true;
      reportFailure(cause, what);
    };
    if (!letGo) try {
      const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
      const uint64_t analysis = s.analyses++;
      // A segment override without a pose override: the mask alone decides.
      const bool maskDecides = segmentOverride != nullptr && poseOverride == nullptr;
      const bool wasPresent = s.presence.present();

      // The pose detector: every other frame while nobody is present (someone
      // who enters is found within a few frames), every fourth while someone
      // is (it places the crops and renews the presence). Of the three
      // frames between, the first and the third segment a crop, so the
      // detector and a crop do not share an analysis (each also segments the
      // whole frame): the time per analysis stays well below 6 ms with two
      // people in view.
      // On a machine too slow for that cadence (or when frames come seldom)
      // the detector also runs whenever its last run is kDetectorGap old (on
      // a crop's frame, besides the crop), so the presence decision never
      // lacks fresh evidence for want of a run, nor the crops a turn.
      // A person the detector found who is neither confirmed nor close to
      // the camera gets a second look, the detector on the crop around them,
      // as soon as a frame brings that crop (instead of that frame's
      // detector run or segmented crop): only then do they count.
      PresenceEvidence evidence;
      const uint64_t slot = analysis % (wasPresent ? 4 : 2);
      const double sinceDetector = now - s.lastDetection;
      // The person crop the frame carries (after the face crop) and its
      // rectangle as x0, y0, x1, y1.
      const uint8_t* carried =
          hasPersonCrop ? s.frame.data() + n * 4 + (hasFaceCrop ? kFaceCropBytes : 0) : nullptr;
      const float carriedRect[4] = {personCrop.rect[0], personCrop.rect[1],
                                    personCrop.rect[0] + personCrop.rect[2],
                                    personCrop.rect[1] + personCrop.rect[3]};
      const int32_t lookTrack = maskDecides ? -1 : s.tracks.lookDue(now);
      const bool lookCarried =
          lookTrack >= 0 && hasPersonCrop && s.tracks.find(personCrop.track) == lookTrack;
      const bool lookNow = lookTrack >= 0 && (lookCarried || s.lookWaits >= kLookWaits);
      s.lookWaits = lookTrack >= 0 && !lookNow ? s.lookWaits + 1 : 0;
      const bool detectNow = !maskDecides && !lookNow &&
                             (slot == 0 || sinceDetector > kDetectorGap || sinceDetector < 0.0);
      const bool cropNow = wasPresent && !lookNow && (slot == 1 || slot == 3);
      // The segmentation of an sw x sh input into mask: the override when
      // one is set, else the net, whose input (from Segmenter::prepare) it is.
      auto segmentRun = [&](const float* input, int32_t sw, int32_t sh, float* mask) {
        if (segmentOverride != nullptr) {
          segmentOverride(segmentContext, input, sw, sh, mask);
        } else {
          const float* output = s.segmenter.run();
          std::copy(output, output + static_cast<size_t>(sw) * static_cast<size_t>(sh), mask);
        }
      };
      // A crop through the square segmentation net into mask: from crop
      // bytes (RGBA, as the GL thread sends them) when given, else cut from
      // the reduced frame at rect.
      auto segmentCrop = [&](const uint8_t* bytes, const float rect[4], float* mask) {
        float* input;
        if (segmentOverride != nullptr) {
          s.cropRgb.resize(static_cast<size_t>(kCropPixels) * kCropPixels * 3);
          input = s.cropRgb.data();
        } else {
          input = s.segmenter.prepare(kCropPixels, kCropPixels);
        }
        if (bytes != nullptr)
          convertFrame(bytes, kCropPixels, kCropPixels, input);
        else
          cropForSegmenter(s.frame.data(), w, h, rect, input);
        segmentRun(input, kCropPixels, kCropPixels, mask);
      };
      if (lookNow) {
        const uint8_t* crop = nullptr;
        float rect[4];
        if (lookCarried) {
          std::copy(carriedRect, carriedRect + 4, rect);
          crop = carried;
        } else {
          s.tracks.cropRect(lookTrack, rect);
          s.lookCrop.resize(kPersonCropBytes);
          cropBytes(s.frame.data(), w, h, rect, s.lookCrop.data());
          crop = s.lookCrop.data();
        }
        // The crop is stretched to a square; the detector sees it in its true shape.
        const float cropAspect = (rect[2] - rect[0]) * aspect / std::max(rect[3] - rect[1], 1e-6f);
        float best = 0.0f;
        if (poseOverride != nullptr)
          poseOverride(poseContext, crop, kCropPixels, kCropPixels, s.people, kMaxPoses, &best);
        else
          s.pose.detect(crop, kCropPixels, kCropPixels, s.people, kMaxPoses, &best, cropAspect);
        // A look the detector passes also segments its crop: the person
        // counts only if the net sees a body there (an armchair the
        // detector is sure of covers a small patch), and the mask is the
        // track's first crop mask.
        bool bodySeen = false;
        if (best >= PersonTracks::kConfirm) {
          float* mask = s.tracks.cropMask(lookTrack, rect);
          segmentCrop(crop, rect, mask);
          bodySeen = PersonTracks::showsBody(mask);
        }
        s.tracks.lookDone(lookTrack, best, bodySeen, now);
        evidence.confirmed = s.tracks.confirmed(lookTrack);
      }
      if (detectNow) {
        int32_t found = 0;
        float best = 0.0f;
        if (poseOverride != nullptr)
          found = poseOverride(poseContext, s.frame.data(), w, h, s.people, kMaxPoses, &best);
        else
          found = s.pose.detect(s.frame.data(), w, h, s.people, kMaxPoses, &best, aspect,
                                Presence::kLikely);
        found = std::min(std::max(found, 0), kMaxPoses);
        s.tracks.update(s.people, found, now, aspect);
        // The detector's word counts for those close to the camera; the
        // others count once a second look has confirmed them.
        evidence.detectorRan = true;
        evidence.detectorAny = best;
        for (int32_t i = 0; i < s.tracks.count(); ++i) {
          const PersonTrack& t = s.tracks.track(i);
          if (t.seen != now) continue;
          if (s.tracks.closeUp(i)) evidence.detectorBest = std::max(evidence.detectorBest, t.score);
          if (s.tracks.confirmed(i)) evidence.confirmed = true;
        }
        s.lastDetection = now;
      }
      s.tracks.expire(now, Presence::kHoldSeconds);

      // The whole frame through the segmentation net, on every analysis: a
      // frame that reused the last mask would show the performer where they
      // were a frame before (a stall in the drawing's movement every fourth
      // analysis while someone is present).
      s.rgb.resize(n * 3);
      const int32_t alphaLow = convertFrame(s.frame.data(), w, h, s.rgb.data());
      s.current.resize(n);
      const float* wholeInput = s.rgb.data();
      if (segmentOverride == nullptr) {
        float* input = s.segmenter.prepare(w, h);
        std::memcpy(input, s.rgb.data(), n * 3 * sizeof(float));
        wholeInput = input;
      }
      segmentRun(wholeInput, w, h, s.current.data());

      // One followed person's crop on its frames, then every crop's latest
      // mask merged in. The crop is the one the frame carries (the GL thread
      // took it from the full picture) while its person is still followed;
      // else it is cut from the reduced frame for the person whose turn it is.
      if (wasPresent && !maskDecides) {
        int32_t t = -1;
        float rect[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        const uint8_t* source = nullptr;  // the carried crop, else cut from the reduced frame
        // A carried crop for a look that did not run is not segmented. (The
        // tracks may have moved since the look: ended ones are gone.)
        const int32_t forTrack = hasPersonCrop ? s.tracks.find(personCrop.track) : -1;
        if (cropNow && forTrack >= 0 && s.tracks.confirmed(forTrack)) {
          t = forTrack;
          std::copy(carriedRect, carriedRect + 4, rect);
          source = carried;
        }
        if (cropNow && t < 0) {
          t = s.tracks.cropDue();
          if (t >= 0) s.tracks.cropRect(t, rect);
        }
        if (t >= 0) {
          segmentCrop(source, rect, s.tracks.cropMask(t, rect));
          s.tracks.cropDone(t);
        }
        s.tracks.mergeInto(s.current.data(), w, h, aspect);
      }

      SubjectState result;
      if (w == s.previousWidth && h == s.previousHeight)
        result.maskChange = smoothMask(s.current.data(), s.previous.data(), n);
      else
        result.maskChange = 0.0f;
      result.movingParts = s.motion.update(s.current.data(), w, h, now, result.moving);
      result.time = now;

      measurePerson(s.current.data(), s.rgb.data(), w, h, s.stats, &result);
      result.inputHasAlpha = alphaLow > static_cast<int32_t>(n) / 200;
      const bool regionFound = result.hasPerson;
      // The crop follows the reduced frame in the same bytes; its boxes are
      // converted with the rectangle it was taken from.
      const bool searched = regionFound && hasFaceCrop;
      if (searched) {
        const uint8_t* crop = s.frame.data() + n * 4;
        FaceDetection face;
        if (faceOverride != nullptr)
          faceOverride(faceContext, crop, faceRoi, &face);
        else
          face = s.face.detect(crop, faceRoi);
        result.hasFace = face.found;
        result.faceScore = face.score;
        std::copy(face.box, face.box + 4, result.face);
        evidence.faceFound = face.found;
        evidence.faceHeight = face.box[3] - face.box[1];
      }

      float shown = 1.0f;
      bool wantsFace = false;
      PersonCrop nextCrop;
      if (!maskDecides) {
        const bool present = s.presence.update(now, evidence);
        shown = s.presence.maskWeight(now);
        result.hasPerson = present && regionFound;
        if (!present) result.coverage = 0.0f;
        wantsFace = !present || s.presence.restsOnFace(now);
        // The next frame brings the crop of the person due for a second
        // look, else of the one whose turn it is.
        int32_t due = s.tracks.lookDue(now);
        if (due < 0 && present) due = s.tracks.cropDue();
        if (due >= 0) {
          float rect[4];
          s.tracks.cropRect(due, rect);
          nextCrop = PersonCrop{{rect[0], rect[1], rect[2] - rect[0], rect[3] - rect[1]},
                                s.tracks.track(due).id};
        }
      }

      maskToBytes(s.current.data(), w, h, shown, s.maskBytes);
      publish(s.maskBytes, w, h, result, regionFound, searched, faceKind, wantsFace, nextCrop);
      s.current.swap(s.previous);
      s.previousWidth = w;
      s.previousHeight = h;
      s.failuresInARow = 0;
    } catch (const std::bad_alloc&) {
      fail(kOutOfMemory, nullptr);
    } catch (const std::length_error& e) {
      fail(kNetUnavailable, e.what());
    } catch (const std::system_error& e) {
      fail(kSystemError, e.what());
    } catch (const std::exception& e) {
      fail(kOtherError, e.what());
    } catch (...) {
      fail(kUnknown, nullptr);
    }
    if (failed) {
      if (++s.failuresInARow >= kFailuresBeforeBackOff) {
        const int32_t doublings = std::min(s.failuresInARow - kFailuresBeforeBackOff, 6);
        s.framesToLetGo = std::min(1 << doublings, kMaxBackOffFrames);
      }
    }

    lock.lock();
    workerBusy_ = false;
    idle_.notify_all();
  }
}

}  // namespace fx
