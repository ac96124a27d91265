/*
 * Builds progressive JPEG test pictures in memory with libjpeg, using a scan script of a chosen
 * length. scriptFor() first lays out each component's DC at the lowest precision. Then come the AC
 * coefficients, as whole bands or one coefficient at a time, each refined bit by bit, and finally
 * the DC refinements; the list is then cut to the wanted count. progressiveJpeg() feeds that
 * script to the compressor with no chroma subsampling and writes either a gradient or fixed-seed
 * noise. It returns the file's bytes, or an empty vector on any failure.
 */
#include "jpeg_fixtures.h"

#include <cstdio>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdlib>

namespace tamovox::testing {

namespace {

constexpr int kComponents = 3;
constexpr int kLowestBit = 10;  // the deepest successive approximation libjpeg allows for 8 bits

jpeg_scan_info scan(int component, int first, int last, int high, int low)
{
    jpeg_scan_info s{};
    s.comps_in_scan = 1;
    s.component_index[0] = component;
    s.Ss = first;
    s.Se = last;
    s.Ah = high;
    s.Al = low;
    return s;
}

// A band's first scan and its refinements, down to the last bit.
void addBand(std::vector<jpeg_scan_info>& script, int component, int first, int last)
{
    // Each band gets one first scan with Al at kLowestBit and then ten refinements down to bit 0,
    // so 11 scans per band per component.
    script.push_back(scan(component, first, last, 0, kLowestBit));
    for (int bit = kLowestBit; bit > 0; --bit)
        script.push_back(scan(component, first, last, bit, bit - 1));
}

std::vector<jpeg_scan_info> scriptFor(int scans, ScanLayout layout)
{
    std::vector<jpeg_scan_info> script;
    for (int c = 0; c < kComponents; ++c)  // each component's DC before anything else of it
        script.push_back(scan(c, 0, 0, 0, kLowestBit));
    if (layout == ScanLayout::WholeBands)
        for (int c = 0; c < kComponents; ++c)
            addBand(script, c, 1, 63);
    else
        for (int k = 1; k <= 63; ++k)
            for (int c = 0; c < kComponents; ++c)
                addBand(script, c, k, k);
    for (int bit = kLowestBit; bit > 0; --bit)
        for (int c = 0; c < kComponents; ++c)
            script.push_back(scan(c, 0, 0, bit, bit - 1));
    // The full script holds 3 + 33 + 30 = 66 scans for WholeBands and 3 + 2079 + 30 = 2112 for one
    // coefficient at a time. Asking for fewer drops the later scans; e.g. 10 keeps the three DC
    // scans and the first seven scans of component 0's band.
    if (static_cast<int>(script.size()) > scans)
        script.resize(static_cast<std::size_t>(scans));
    return script;
}

// manager must stay the first member, because fail() turns the err pointer libjpeg holds back into
// the whole Failure.
struct Failure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Replaces libjpeg's default error exit, which ends the process, with a jump back to the setjmp in
// progressiveJpeg.
void fail(j_common_ptr info) { std::longjmp(reinterpret_cast<Failure*>(info->err)->jump, 1); }

}  // namespace

std::vector<std::uint8_t> progressiveJpeg(int width, int height, int scans, ScanLayout layout, bool noise, int quality)
{
    const std::vector<jpeg_scan_info> script = scriptFor(scans, layout);
    // Fewer than three scans would leave a component without its DC scan, and a count above the
    // layout's full script cannot be met, so both give an empty result.
    if (scans < kComponents || static_cast<int>(script.size()) != scans)
        return {};
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 3);
    jpeg_compress_struct info{};
    Failure failure{};
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = fail;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // libjpeg errors land here; the compressor is destroyed and the buffer that jpeg_mem_dest
    // allocated is freed.
    if (setjmp(failure.jump)) {
        jpeg_destroy_compress(&info);
        std::free(out);
        return {};
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    for (int c = 0; c < kComponents; ++c) {  // no subsampling: every component as large as the picture
        info.comp_info[c].h_samp_factor = 1;
        info.comp_info[c].v_samp_factor = 1;
    }
    info.scan_info = script.data();
    info.num_scans = scans;
    jpeg_start_compress(&info, TRUE);
    // The xorshift seed is fixed, so the same arguments give the same bytes on each run. The state
    // advances for every sample, even without noise.
    std::uint32_t seed = 2463534242u;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                seed ^= seed << 13;
                seed ^= seed >> 17;
                seed ^= seed << 5;
                // Noise takes the state's top byte. The gradient weights x and y differently for
                // each component; e.g. width 8, height 8, c 1, x 4, y 2 gives 12 * 255 / 16 = 191.
                row[static_cast<std::size_t>(x * 3 + c)] =
                    static_cast<JSAMPLE>(noise ? seed >> 24 : (x * (c + 1) + y * (3 - c)) * 255 / (width + height));
            }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<std::uint8_t> bytes(out, out + size);
    std::free(out);
    return bytes;
}

}  // namespace tamovox::testing
