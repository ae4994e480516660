// x265 coding one 8-bit 4:2:0 picture for the HEVC benchmarks.
#ifndef ORVI_BENCH_BENCH_X265_H
#define ORVI_BENCH_BENCH_X265_H

#include <x265.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace bench_x265 {

// Codes the picture (preset fast, CRF 24, one intra frame) and hands every
// NAL unit x265 gives, parameter sets first, to take(const x265_nal&).
// `planes` are Y, Cb and Cr without padding. Annex B start codes, or 4-byte
// lengths before each unit.
template <class Take>
void code_picture(int width, int height, const std::vector<uint8_t> (&planes)[3], bool annexb,
                  Take&& take) {
  const x265_api* api = x265_api_get(8);
  if (api == nullptr) std::abort();
  x265_param* param = api->param_alloc();
  api->param_default_preset(param, "fast", "ssim");
  param->logLevel = X265_LOG_NONE;
  param->sourceWidth = width;
  param->sourceHeight = height;
  param->internalCsp = X265_CSP_I420;
  param->fpsNum = 1;
  param->fpsDenom = 1;
  param->totalFrames = 1;
  param->keyframeMax = 1;
  param->bframes = 0;
  param->bAnnexB = annexb ? 1 : 0;
  param->bRepeatHeaders = 0;
  param->rc.rateControlMode = X265_RC_CRF;
  param->rc.rfConstant = 24;

  x265_picture* pic = api->picture_alloc();
  api->picture_init(param, pic);
  for (int c = 0; c < 3; c++) {
    pic->planes[c] = const_cast<uint8_t*>(planes[c].data());
    pic->stride[c] = c ? width / 2 : width;
  }
  x265_encoder* enc = api->encoder_open(param);
  if (enc == nullptr) std::abort();
  x265_nal* nals = nullptr;
  uint32_t n = 0;
  api->encoder_headers(enc, &nals, &n);
  for (uint32_t i = 0; i < n; i++) take(nals[i]);
  x265_picture* input = pic;
  for (;;) {
    const int r = api->encoder_encode(enc, &nals, &n, input, nullptr);
    if (r < 0) std::abort();
    for (uint32_t i = 0; i < n; i++) take(nals[i]);
    if (input == nullptr && r == 0) break;
    input = nullptr;
  }
  api->encoder_close(enc);
  api->picture_free(pic);
  api->param_free(param);
}

}  // namespace bench_x265

#endif
