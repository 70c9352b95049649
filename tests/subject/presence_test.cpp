// The presence decision on its own: what enters, what holds, what leaves,
// and how the mask eases out.
#include <gtest/gtest.h>

#include <vector>

#include "subject/presence.h"

namespace {

// One frame of a scripted case. For example {0.9, -1, 0.3f, true} is a frame at 0.9 s without a
// detector run, with a face 0.3 frame heights tall, after which someone must be present. The
// default for confirmed lets most rows leave it out.
struct Step {
  double time;
  float detector;  // < 0: the detector did not run; its best anywhere as well as for a close-up
  float face;      // the face's height in frame heights; 0: no face
  bool present;    // expected after the step
  bool confirmed = false;  // a second look confirmed someone (or found again someone it had)
};

// A skipped run and a run that scored 0 both carry a best score of 0, so detectorRan alone tells
// them apart. Both detector scores get the same value here, so the table cannot show which one a
// rule reads.
fx::PresenceEvidence evidence(const Step& s) {
  fx::PresenceEvidence e;
  e.detectorRan = s.detector >= 0.0f;
  e.detectorBest = e.detectorRan ? s.detector : 0.0f;
  e.detectorAny = e.detectorBest;
  e.faceFound = s.face > 0.0f;
  e.faceHeight = s.face;
  e.confirmed = s.confirmed;
  return e;
}

TEST(Presence, EntersOnStrongOrRepeatedEvidenceAndHoldsThroughMisses) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // The rows bracket the limits instead of naming the constants. A lone 0.6 must wait while a lone
  // 0.85 enters. Someone is still present 1.4 s after the last evidence and gone after 1.6 s, so a
  // hold outside that range breaks rows here.
  const Case cases[] = {
      {"nothing stays empty", {{0.0, 0.3f, 0, false}, {0.1, -1, 0, false}, {0.2, 0.45f, 0, false}}},
      {"one sure detection enters", {{0.0, 0.85f, 0, true}}},
      {"a likely detection waits for a second", {{0.0, 0.6f, 0, false}, {0.1, 0.6f, 0, true}}},
      {"a miss between two likely ones does not enter",
       {{0.0, 0.6f, 0, false}, {0.1, 0.2f, 0, false}, {0.2, 0.6f, 0, false}}},
      {"runs without the detector leave the count alone",
       {{0.0, 0.6f, 0, false}, {0.05, -1, 0, false}, {0.1, 0.6f, 0, true}}},
      {"a close-up's face enters", {{0.0, 0.2f, 0.3f, true}}},
      {"a face enters on a hint of a body within the last second",
       {{0.0, 0.2f, 0, false}, {0.5, 0.05f, 0, false}, {0.9, -1, 0.3f, true}}},
      {"an animal's face close up (no hint of a body) does not enter",
       {{0.0, 0.05f, 0.3f, false}, {0.1, -1, 0.3f, false}, {0.2, 0.02f, 0.3f, false}}},
      {"a hint more than a second old does not count", {{0.0, 0.2f, 0, false}, {1.2, -1, 0.3f, false}}},
      {"a small face alone does not enter", {{0.0, 0.2f, 0.05f, false}, {0.1, -1, 0.05f, false}}},
      {"a small face holds someone present",
       {{0.0, 0.9f, 0, true}, {1.0, 0.1f, 0.05f, true}, {2.0, 0.1f, 0.05f, true}, {3.4, 0.1f, 0, true},
        {3.6, 0.1f, 0, false}}},
      {"held through a second of misses",
       {{0.0, 0.9f, 0, true}, {0.5, 0.1f, 0, true}, {1.0, 0.1f, 0, true}, {1.4, 0.1f, 0, true}}},
      {"evidence renews the hold",
       {{0.0, 0.9f, 0, true}, {1.2, 0.6f, 0, true}, {2.5, 0.1f, 0, true}, {2.8, 0.1f, 0, false}}},
      {"leaves after the hold", {{0.0, 0.9f, 0, true}, {1.0, 0.1f, 0, true}, {1.6, 0.1f, 0, false}}},
      {"a weak detection after leaving does not come back at once",
       {{0.0, 0.9f, 0, true}, {1.6, 0.1f, 0, false}, {1.7, 0.6f, 0, false}, {1.8, 0.6f, 0, true}}},
      {"time going back starts afresh", {{5.0, 0.9f, 0, true}, {1.0, 0.1f, 0, false}}},
      {"a confirmation enters at once", {{0.0, 0.1f, 0, false}, {0.05, -1, 0, true, true}}},
      {"a confirmed person found again holds",
       {{0.0, -1, 0, true, true}, {1.2, 0.25f, 0, true, true}, {2.5, 0.1f, 0, true}, {2.8, 0.1f, 0, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case keeps state from leaking between cases; within a case each step
    // builds on the ones before it.
    fx::Presence presence;
    for (const Step& s : c.steps) {
      SCOPED_TRACE(testing::Message() << "t = " << s.time);
      EXPECT_EQ(presence.update(s.time, evidence(s)), s.present);
      // The stored state must agree with what update just returned.
      EXPECT_EQ(presence.present(), s.present);
    }
  }
}

TEST(Presence, TheMaskEasesInAndOut) {
  fx::Presence presence;
  EXPECT_EQ(presence.maskWeight(0.0), 0.0f);  // nobody yet
  fx::PresenceEvidence sure;
  sure.detectorRan = true;
  sure.detectorBest = 0.9f;
  presence.update(0.0, sure);
  EXPECT_EQ(presence.maskWeight(0.0), 0.0f);  // eases in
  EXPECT_NEAR(presence.maskWeight(fx::Presence::kFadeInSeconds / 2), 0.5f, 1e-5f);
  EXPECT_EQ(presence.maskWeight(fx::Presence::kFadeInSeconds), 1.0f);
  // The detector ran and reported no score, which makes this a miss and not a skipped run.
  fx::PresenceEvidence none;
  none.detectorRan = true;
  presence.update(1.0, none);
  EXPECT_EQ(presence.maskWeight(1.0), 1.0f);
  // The last evidence came at 0, so the hold is over by now, and would be even if it were counted
  // from the miss at 1.0.
  const double left = 1.0 + fx::Presence::kHoldSeconds + 0.1;
  ASSERT_FALSE(presence.update(left, none));
  // Easing out starts at the update that finds the person gone, not when the hold ran out, so the
  // weight is still full here.
  EXPECT_FLOAT_EQ(presence.maskWeight(left), 1.0f);
  EXPECT_NEAR(presence.maskWeight(left + fx::Presence::kFadeSeconds / 2), 0.5f, 1e-5f);
  EXPECT_EQ(presence.maskWeight(left + fx::Presence::kFadeSeconds + 1e-3), 0.0f);
  EXPECT_EQ(presence.maskWeight(left + 10.0), 0.0f);

  // Coming back half way through easing out eases in from half.
  fx::Presence back;
  // No weight is asked for until the end, so the half must follow from the update times alone.
  back.update(0.0, sure);
  back.update(1.0, none);
  ASSERT_FALSE(back.update(left, none));
  ASSERT_TRUE(back.update(left + fx::Presence::kFadeSeconds / 2, sure));
  EXPECT_NEAR(back.maskWeight(left + fx::Presence::kFadeSeconds / 2), 0.5f, 1e-5f);
}

TEST(Presence, ACloseUpFoundOnlyByItsFaceKeepsTheFaceSearchGoing) {
  fx::Presence presence;
  fx::PresenceEvidence face;  // the detector sees a hint of a body, not a person
  face.detectorRan = true;
  // Only detectorAny is set, so the face is what brings the person in.
  face.detectorAny = 0.3f;
  face.faceFound = true;
  face.faceHeight = 0.4f;
  presence.update(0.0, face);
  EXPECT_TRUE(presence.restsOnFace(0.0));
  fx::PresenceEvidence body;
  body.detectorRan = true;
  body.detectorBest = 0.7f;
  presence.update(0.2, body);
  EXPECT_FALSE(presence.restsOnFace(0.3));
  // No update came in between: the answer changes with the time asked about, 0.8 s after the body
  // was seen against 0.1 s above.
  EXPECT_TRUE(presence.restsOnFace(1.0));  // the detector has not seen them for a while
  fx::Presence empty;
  // With nobody present there is nothing to rest on a face, even though the detector has seen no
  // one.
  EXPECT_FALSE(empty.restsOnFace(0.0));
}

}  // namespace
