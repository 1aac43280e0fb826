// The render itself: every pixel's escape count, computed on several
// threads a band of rows at a time and handed to the image writer in order.
#pragma once

#include "demo_render/demo_view.h"
#include "demo_render/image_output.h"
#include "concurrency/job_pool.h"

#include <cstdint>
#include <functional>

// Renders the whole view into `writer` on `pool`'s threads, calling
// `progress` with the rows done after each band.
void render_rows(const demo_view& view, image_writer& writer, job_pool& pool,
                 const std::function<void(int32_t rows_done)>& progress);
