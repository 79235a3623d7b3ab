// The three settings records of the viewport voxel preview, as the render component reads them from its
// preview parameters at the display time. They are plain 32-bit words without padding: their stamps hash the
// words in this order (ViewportPreviewData), so the field orders are part of the cache's identity.
#pragma once

#include <cstdint>

// Switches, threshold pairs and colour pairs of the shown channels; defaults are those of a fresh record.
struct PreviewChannelParams {
  int32_t prv_temperature = 1;
  int32_t prv_smoke = 1;
  int32_t prv_fuel = 1;
  int32_t prv_velocity = 0;
  int32_t prv_forces = 0;
  int32_t prv_uvw = 1;
  int32_t prv_viscosity = 0;
  int32_t prv_plank_t = 1;
  int32_t prv_and = 0;
  float prv_t_threshold = 1000.0f, prv_t_threshold2 = 3000.0f;
  float prv_smoke_threshold = 0.01f, prv_smoke_threshold2 = 1.0f;
  float prv_fuel_threshold = 0.01f, prv_fuel_threshold2 = 1.0f;
  float prv_v_threshold = 10.0f, prv_v_threshold2 = 1000.0f;
  float prv_visc_threshold1 = 0.01f, prv_visc_threshold2 = 1.0f;
  float prv_f_threshold = 10.0f, prv_f_threshold2 = 100.0f;
  float prv_uvw_threshold = 0.01f, prv_uvw_threshold2 = 1.0f;
  float prv_t_color[3] = {0, 0, 0}, prv_t_color2[3] = {0, 0, 1};
  float prv_smoke_color[3] = {0.2f, 0.2f, 0.2f}, prv_smoke_color2[3] = {0.8f, 0.8f, 0.8f};
  float prv_v_color[3] = {0, 0, 0}, prv_v_color2[3] = {0.5f, 0, 0.5f};
  float prv_visc_color1[3] = {0, 0, 0}, prv_visc_color2[3] = {1, 0.25f, 0};
  float prv_f_color[3] = {0, 0, 1}, prv_f_color2[3] = {1, 0, 0};
  float prv_fuel_color[3] = {0, 0, 0}, prv_fuel_color2[3] = {1, 1, 0};
};

// Step, section and the time budgets (milliseconds of the working thread's processor time).
struct PreviewGeneralParams {
  // "prv_dwnsmp": every (step + 1)-th voxel along each axis.
  int32_t prv_dwnsmp = 0;
  // 0, 1, 2 select a section; compared unsigned, so -1 and 3 mean none.
  int32_t sectionAxis = 3;
  int32_t sectionLevel = 0;
  int32_t prv_autorange = 1;
  int32_t prv_autoreduct = 1;
  float gatherBudget = 100.0f;
  float forceBudget = 30.0f;
  float drawBudget = 80.0f;

  bool hasSection() const { return uint32_t(sectionAxis) <= 2; }
};

struct StreamlineParams {
  float viewVelStreamlinesColor[3] = {1, 1, 0};
  float viewVelStreamlinesColor2[3] = {1, 0, 1};
  float viewVelStreamlinesThreshold = 10.0f;
  float viewVelStreamlinesThreshold2 = 1000.0f;
  int32_t viewVelStreamlines = 0;
  int32_t viewVelStreamlinesMaxIterations = 5;
  int32_t viewVelStreamlinesColorCurve = 1;
};

static_assert(sizeof(PreviewChannelParams) == 59 * 4, "the channel record is 59 words without padding");
static_assert(sizeof(PreviewGeneralParams) == 8 * 4, "the general record is 8 words without padding");
static_assert(sizeof(StreamlineParams) == 11 * 4, "the streamline record is 11 words without padding");
