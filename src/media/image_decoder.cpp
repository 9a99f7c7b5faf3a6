#include "media/image_decoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

namespace corvanta::media {

namespace {

// The ancillary chunks that libpng would read into memory (text, ICC
// profiles) are skipped unread; this stays as a second line should any
// chunk still be read whole.
constexpr png_alloc_size_t PNG_CHUNK_MAX = 1024u * 1024;

bool starts_with(std::string_view bytes, std::string_view magic) { return bytes.substr(0, magic.size()) == magic; }

std::string size_text(long long width, long long height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

void check_side(long long width, long long height, const PictureLimits& limits, const char* what)
{
    if (width <= 0 || height <= 0)
        throw PictureError(std::string(what) + " of " + size_text(width, height) + " is empty");
    if (width > limits.max_side || height > limits.max_side)
        throw PictureError(std::string(what) + " of " + size_text(width, height) + " is above "
            + size_text(limits.max_side, limits.max_side));
}

// 16777216000 → "16,777,216,000".
std::string grouped(std::uint64_t value)
{
    std::string digits = std::to_string(value);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

std::uint64_t work_of(int frames, long long width, long long height)
{
    return static_cast<std::uint64_t>(frames) * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
}

// Sides have been checked (at most max_side), so the product cannot overflow.
bool too_much_work(int frames, long long width, long long height, const PictureLimits& limits)
{
    return work_of(frames, width, height) > limits.max_total_pixels;
}

// "The animation is too much work to show: 3 frames of <frame_size> make 300
// pixels in all, above the limit of 299 pixels."
std::string work_sentence(int frames, const std::string& frame_size, std::uint64_t work, std::uint64_t limit)
{
    const bool one = frames == 1;
    return std::string(one ? "The picture" : "The animation") + " is too much work to show: "
        + grouped(static_cast<std::uint64_t>(frames)) + (one ? " frame of " : " frames of ") + frame_size
        + (one ? " makes " : " make ") + grouped(work) + " pixels in all, above the limit of " + grouped(limit)
        + " pixels.";
}

RgbaImage blank(int width, int height)
{
    return {width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
}

// --- PNG ---------------------------------------------------------------------
// libpng reports errors by longjmp to the jump buffer set in png_run: no
// object with a destructor lives in png_run or in the callbacks below.

// The first chunk that does not fit in what the file has left (from its
// offset on libpng may not read), found before libpng starts.
struct PngChunkFault {
    std::size_t offset = std::string_view::npos;
    std::string reason;
};

std::uint32_t big_endian_32(const unsigned char* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Walks the chunks (length, type, data, checksum) from the signature to
// IEND, reading nothing but their lengths and types. libpng allocates a
// chunk's declared length before it reads the data, so a length the file
// cannot fill is caught here, not there. A file that ends between two
// chunks is left to libpng.
PngChunkFault png_walk_chunks(std::string_view bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t at = 8; // past the signature
    while (at < bytes.size()) {
        const std::size_t left = bytes.size() - at;
        if (left < 8)
            return {at, "chunk at byte " + std::to_string(at) + " is cut short by the end of the file"};
        const std::uint64_t length = big_endian_32(data + at);
        const std::string_view type = bytes.substr(at + 4, 4);
        if (length + 12 > left) {
            const bool named = std::all_of(type.begin(), type.end(),
                [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
            return {at, "chunk " + (named ? std::string(type) + " " : std::string()) + "of " + grouped(length)
                    + " bytes at byte " + std::to_string(at) + " runs past the end of the file"};
        }
        if (type == "IEND")
            break;
        at += 12 + static_cast<std::size_t>(length);
    }
    return {};
}

struct PngJob {
    std::string_view input;
    std::size_t offset = 0;
    // Reads stop here: the first chunk that runs past the end, or the end.
    std::size_t readable = 0;
    const PngChunkFault* fault = nullptr;
    const PictureLimits* limits = nullptr;
    bool header_only = false;
    bool too_much_work = false; // refused after the header: width and height hold its size
    png_uint_32 width = 0, height = 0;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string error;
    std::string warning;
    RgbaImage image;
    std::vector<png_bytep> rows;

    ~PngJob() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

void png_fail(png_structp png, png_const_charp message)
{
    auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
    job->error = message ? message : "PNG error";
    png_longjmp(png, 1);
}

void png_note(png_structp png, png_const_charp message)
{
    auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
    if (job->warning.empty() && message)
        job->warning = message;
}

void png_read_bytes(png_structp png, png_bytep out, png_size_t length)
{
    auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
    if (length > job->readable - job->offset)
        png_error(png, job->readable < job->input.size() ? job->fault->reason.c_str() : "file ends early");
    std::memcpy(out, job->input.data() + job->offset, length);
    job->offset += length;
}

bool png_run(PngJob& job)
{
    if (setjmp(png_jmpbuf(job.png)))
        return false;
    png_set_user_limits(job.png, static_cast<png_uint_32>(job.limits->max_side),
        static_cast<png_uint_32>(job.limits->max_side));
    png_set_chunk_malloc_max(job.png, PNG_CHUNK_MAX);
    // Every chunk but IHDR, PLTE, tRNS, IDAT and IEND is skipped unread: the
    // pixels need nothing else (a stored gamma is not applied), and the text
    // and profiles libpng would otherwise inflate into memory are the costly
    // ones.
    png_set_keep_unknown_chunks(job.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_read_fn(job.png, &job, png_read_bytes);
    png_read_info(job.png, job.info);
    job.width = png_get_image_width(job.png, job.info);
    job.height = png_get_image_height(job.png, job.info);
    if (too_much_work(1, job.width, job.height, *job.limits)) {
        job.too_much_work = true;
        return false;
    }
    // A damaged chunk after the first IDAT, which libpng has not reached yet,
    // refuses the picture as well, before any pixel is decoded.
    if (job.readable < job.input.size())
        png_error(job.png, job.fault->reason.c_str());
    if (job.header_only)
        return true;

    png_set_expand(job.png); // palette, grey below 8 bits, tRNS → alpha
    png_set_strip_16(job.png);
    png_set_gray_to_rgb(job.png);
    png_set_add_alpha(job.png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(job.png);
    png_read_update_info(job.png, job.info);
    const png_uint_32 width = png_get_image_width(job.png, job.info);
    const png_uint_32 height = png_get_image_height(job.png, job.info);
    if (png_get_rowbytes(job.png, job.info) != static_cast<png_size_t>(width) * 4)
        png_error(job.png, "unexpected pixel layout");
    job.image = blank(static_cast<int>(width), static_cast<int>(height));
    job.rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        job.rows[y] = job.image.pixels.data() + static_cast<std::size_t>(y) * width * 4;
    png_read_image(job.png, job.rows.data());
    return true;
}

RgbaImage png_decode(std::string_view bytes, const PictureLimits& limits, bool header_only)
{
    const PngChunkFault fault = png_walk_chunks(bytes);
    PngJob job;
    job.input = bytes;
    job.readable = std::min(fault.offset, bytes.size());
    job.fault = &fault;
    job.limits = &limits;
    job.header_only = header_only;
    job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, png_fail, png_note);
    if (!job.png)
        throw PictureError("cannot start the PNG decoder");
    job.info = png_create_info_struct(job.png);
    if (!job.info)
        throw PictureError("cannot start the PNG decoder");
    if (!png_run(job)) {
        if (job.too_much_work)
            throw PictureTooMuchWork(1, static_cast<int>(job.width), static_cast<int>(job.height),
                limits.max_total_pixels);
        std::string reason = "PNG: " + job.error;
        if (!job.warning.empty())
            reason += " (" + job.warning + ")";
        throw PictureError(reason);
    }
    return std::move(job.image);
}

// --- JPEG --------------------------------------------------------------------
// libjpeg reports errors through jpeg_fail, which longjmps to jpeg_run; the
// same rule as for PNG holds.

struct JpegJob {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump{};
    bool created = false;
    std::string_view input;
    const PictureLimits* limits = nullptr;
    bool header_only = false;
    bool too_much_work = false; // refused after the header (the size is in cinfo)
    int too_many_scans = 0;     // the scans counted when refused for them
    char message[JMSG_LENGTH_MAX] = {};
    RgbaImage image;

    ~JpegJob()
    {
        if (created)
            jpeg_destroy_decompress(&cinfo);
    }
};

JpegJob& job_of(j_common_ptr cinfo) { return *static_cast<JpegJob*>(cinfo->client_data); }

[[noreturn]] void jpeg_refuse(j_common_ptr cinfo, const char* reason)
{
    JpegJob& job = job_of(cinfo);
    std::snprintf(job.message, sizeof job.message, "%s", reason);
    std::longjmp(job.jump, 1);
}

[[noreturn]] void jpeg_fail(j_common_ptr cinfo)
{
    JpegJob& job = job_of(cinfo);
    (*cinfo->err->format_message)(cinfo, job.message);
    std::longjmp(job.jump, 1);
}

// Traces and warnings stay quiet, except that a file cut short is refused
// rather than shown with a grey remainder.
void jpeg_note(j_common_ptr cinfo, int level)
{
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF)
        jpeg_fail(cinfo);
}

// The scans are counted from the markers before decoding starts; this
// catches any scan that count missed, as soon as libjpeg starts it.
void jpeg_watch_scans(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor)
        return;
    JpegJob& job = job_of(cinfo);
    const int scan = reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number;
    if (scan > job.limits->max_scans) {
        job.too_many_scans = scan;
        std::longjmp(job.jump, 1);
    }
}

// The scans of a JPEG, counted from its markers: every SOS after SOI starts
// one. The whole file is counted (one pass over its bytes), so a refusal
// names the file's own number. Marker segments are skipped by their
// lengths, so bytes inside them (a comment, an embedded thumbnail) are not
// taken for markers; entropy-coded data holds no marker but restarts (a 0xFF
// there is followed by a stuffed zero). Bytes between markers are passed
// over as libjpeg passes over them; where the structure breaks off, the
// count ends and libjpeg judges the rest.
int jpeg_count_scans(std::string_view bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t scans = 0;
    std::size_t at = 2; // past SOI
    while (at < size) {
        if (data[at++] != 0xFF)
            continue;
        while (at < size && data[at] == 0xFF) // fill bytes
            ++at;
        if (at == size)
            break;
        const unsigned marker = data[at++];
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
            continue; // a stuffed zero, or a marker without a segment (TEM, RSTn, SOI)
        if (marker == 0xD9 || size - at < 2) // EOI
            break;
        const std::size_t length = (std::size_t{data[at]} << 8) | data[at + 1];
        if (length < 2)
            break;
        if (marker == 0xDA)
            ++scans;
        at += length; // counts its own two bytes
    }
    return static_cast<int>(std::min<std::size_t>(scans, std::numeric_limits<int>::max()));
}

std::uint8_t multiply(unsigned value, unsigned black)
{
    const unsigned t = value * black + 128;
    return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
}

bool jpeg_run(JpegJob& job)
{
    if (setjmp(job.jump))
        return false;
    jpeg_create_decompress(&job.cinfo);
    job.created = true;
    job.progress.progress_monitor = jpeg_watch_scans;
    job.cinfo.progress = &job.progress;
    jpeg_mem_src(&job.cinfo, reinterpret_cast<const unsigned char*>(job.input.data()),
        static_cast<unsigned long>(job.input.size()));
    jpeg_read_header(&job.cinfo, TRUE);
    const long long width = job.cinfo.image_width, height = job.cinfo.image_height;
    if (width > job.limits->max_side || height > job.limits->max_side) {
        std::snprintf(job.message, sizeof job.message, "picture of %lldx%lld is above %dx%d", width, height,
            job.limits->max_side, job.limits->max_side);
        return false;
    }
    if (too_much_work(1, width, height, *job.limits)) {
        job.too_much_work = true;
        return false;
    }
    const int scans = jpeg_count_scans(job.input);
    if (scans > job.limits->max_scans) {
        job.too_many_scans = scans;
        return false;
    }
    if (job.header_only)
        return true;

    const bool cmyk = job.cinfo.jpeg_color_space == JCS_CMYK || job.cinfo.jpeg_color_space == JCS_YCCK;
    job.cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    job.cinfo.dct_method = JDCT_ISLOW;
    job.cinfo.do_fancy_upsampling = TRUE;
    job.cinfo.scale_num = job.cinfo.scale_denom = 1;
    jpeg_start_decompress(&job.cinfo);
    if (job.cinfo.output_components != 4)
        jpeg_refuse(reinterpret_cast<j_common_ptr>(&job.cinfo), "unexpected pixel layout");
    job.image = blank(static_cast<int>(job.cinfo.output_width), static_cast<int>(job.cinfo.output_height));
    const std::size_t stride = static_cast<std::size_t>(job.cinfo.output_width) * 4;
    while (job.cinfo.output_scanline < job.cinfo.output_height) {
        JSAMPROW row = job.image.pixels.data() + job.cinfo.output_scanline * stride;
        jpeg_read_scanlines(&job.cinfo, &row, 1);
    }
    if (cmyk) {
        for (std::size_t i = 0; i < job.image.pixels.size(); i += 4) {
            std::uint8_t* p = &job.image.pixels[i];
            const unsigned black = p[3];
            p[0] = multiply(p[0], black);
            p[1] = multiply(p[1], black);
            p[2] = multiply(p[2], black);
            p[3] = 255;
        }
    }
    return true;
}

RgbaImage jpeg_decode(std::string_view bytes, const PictureLimits& limits, bool header_only)
{
    auto job = std::make_unique<JpegJob>();
    job->input = bytes;
    job->limits = &limits;
    job->header_only = header_only;
    job->cinfo.client_data = job.get(); // kept by jpeg_create_decompress, read by the error handlers
    job->cinfo.err = jpeg_std_error(&job->errors);
    job->errors.error_exit = jpeg_fail;
    job->errors.emit_message = jpeg_note;
    if (!jpeg_run(*job)) {
        if (job->too_much_work)
            throw PictureTooMuchWork(1, static_cast<int>(job->cinfo.image_width),
                static_cast<int>(job->cinfo.image_height), limits.max_total_pixels);
        if (job->too_many_scans > 0)
            throw PictureTooManyScans(job->too_many_scans, limits.max_scans);
        throw PictureError(std::string("JPEG: ") + job->message);
    }
    return std::move(job->image);
}

// --- GIF ---------------------------------------------------------------------
// giflib reports errors by return value; nothing jumps.

struct GifInput {
    std::string_view bytes;
    std::size_t offset = 0;
};

int gif_read(GifFileType* gif, GifByteType* out, int length)
{
    auto* input = static_cast<GifInput*>(gif->UserData);
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(std::max(length, 0)),
        input->bytes.size() - input->offset);
    std::memcpy(out, input->bytes.data() + input->offset, count);
    input->offset += count;
    return static_cast<int>(count);
}

struct GifClose {
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifHandle = std::unique_ptr<GifFileType, GifClose>;

std::string gif_reason(int error)
{
    const char* text = GifErrorString(error);
    return std::string("GIF: ") + (text ? text : "unknown error");
}

// Opens the file and checks its canvas.
GifHandle gif_open(GifInput& input, const PictureLimits& limits)
{
    int error = 0;
    GifHandle gif(DGifOpen(&input, gif_read, &error));
    if (!gif)
        throw PictureError(gif_reason(error));
    check_side(gif->SWidth, gif->SHeight, limits, "GIF canvas");
    return gif;
}

// Reads one extension; false when it is cut short. A graphic control block
// is stored in `control` (when given), and `has_control` says whether it was
// well formed.
bool gif_read_extension(GifFileType* gif, GraphicsControlBlock* control = nullptr, bool* has_control = nullptr)
{
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
        return false;
    if (control && code == GRAPHICS_EXT_FUNC_CODE && block)
        *has_control = DGifExtensionToGCB(block[0], block + 1, control) == GIF_OK;
    while (block)
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
            return false;
    return true;
}

bool gif_skip_pixels(GifFileType* gif)
{
    int code_size = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif, &code_size, &block) == GIF_ERROR)
        return false;
    while (block)
        if (DGifGetCodeNext(gif, &block) == GIF_ERROR)
            return false;
    return true;
}

// Checks the frame just described, which follows `earlier` frames.
void check_frame(const GifFileType& gif, const PictureLimits& limits, int earlier)
{
    if (earlier >= limits.max_frames)
        throw PictureError("animation has more than " + std::to_string(limits.max_frames) + " frames");
    const GifImageDesc& desc = gif.Image;
    if (desc.Width > limits.max_side || desc.Height > limits.max_side)
        throw PictureError("GIF frame of " + size_text(desc.Width, desc.Height) + " is above "
            + size_text(limits.max_side, limits.max_side));
    if (!desc.ColorMap && !gif.SColorMap)
        throw PictureError("GIF frame without a colour table");
}

// Walks the whole file once without decoding pixels: the canvas, every
// frame's size and colour table, the frame count and the work they make
// together. Each frame costs its own pixels (every row is decoded, even
// outside the canvas) or the canvas's (every frame is a whole canvas to
// compose and fit), whichever is more. Returns the number of complete frames
// (at least one).
int gif_survey(std::string_view bytes, const PictureLimits& limits)
{
    GifInput input{bytes};
    GifHandle gif = gif_open(input, limits);
    const int canvas_width = gif->SWidth, canvas_height = gif->SHeight;
    const std::uint64_t canvas = work_of(1, canvas_width, canvas_height);
    int frames = 0;
    int widest = canvas_width, tallest = canvas_height;
    std::uint64_t work = 0;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR || type == TERMINATE_RECORD_TYPE)
            break;
        if (type == EXTENSION_RECORD_TYPE) {
            if (!gif_read_extension(gif.get()))
                break;
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif.get()) == GIF_ERROR)
            break;
        check_frame(*gif, limits, frames);
        // Checked above: both sides are at most max_side.
        const int width = std::max(gif->Image.Width, 0), height = std::max(gif->Image.Height, 0);
        if (!gif_skip_pixels(gif.get()))
            break;
        ++frames;
        widest = std::max(widest, width);
        tallest = std::max(tallest, height);
        const std::uint64_t cost = std::max(canvas, work_of(1, width, height));
        constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
        work = cost > most - work ? most : work + cost;
    }
    if (frames == 0)
        throw PictureError(gif_reason(gif->Error ? gif->Error : D_GIF_ERR_NO_IMAG_DSCR));
    if (work > limits.max_total_pixels) {
        // Frames that fit the canvas cost frames times the canvas, and are told so.
        if (widest == canvas_width && tallest == canvas_height)
            throw PictureTooMuchWork(frames, canvas_width, canvas_height, limits.max_total_pixels);
        throw PictureTooMuchWork(frames, widest, tallest, work, limits.max_total_pixels);
    }
    return frames;
}

using Rect = PixelRect; // clipped to the canvas

void fill(RgbaImage& canvas, const Rect& rect, const std::uint8_t (&colour)[4])
{
    for (int y = rect.y0; y < rect.y1; ++y)
        for (int x = rect.x0; x < rect.x1; ++x)
            std::memcpy(&canvas.pixels[(static_cast<std::size_t>(y) * canvas.width + x) * 4], colour, 4);
}

// Copies the rectangle's rows out of the canvas into `saved`, or back.
void save_rect(const RgbaImage& canvas, const Rect& rect, std::vector<std::uint8_t>& saved)
{
    saved.clear();
    if (rect.empty())
        return;
    const std::size_t row = static_cast<std::size_t>(rect.x1 - rect.x0) * 4;
    saved.resize(row * static_cast<std::size_t>(rect.y1 - rect.y0));
    for (int y = rect.y0; y < rect.y1; ++y)
        std::memcpy(&saved[row * static_cast<std::size_t>(y - rect.y0)],
            &canvas.pixels[(static_cast<std::size_t>(y) * canvas.width + rect.x0) * 4], row);
}

void restore_rect(RgbaImage& canvas, const Rect& rect, const std::vector<std::uint8_t>& saved)
{
    if (rect.empty())
        return;
    const std::size_t row = static_cast<std::size_t>(rect.x1 - rect.x0) * 4;
    for (int y = rect.y0; y < rect.y1; ++y)
        std::memcpy(&canvas.pixels[(static_cast<std::size_t>(y) * canvas.width + rect.x0) * 4],
            &saved[row * static_cast<std::size_t>(y - rect.y0)], row);
}

// Draws the current frame's pixels onto the canvas; false when its data is
// cut short or broken.
bool gif_draw(GifFileType* gif, RgbaImage& canvas, int transparent, std::vector<GifByteType>& line)
{
    const GifImageDesc& desc = gif->Image;
    if (desc.Width <= 0 || desc.Height <= 0)
        return gif_skip_pixels(gif);
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    line.resize(static_cast<std::size_t>(desc.Width));
    // Interlaced rows arrive in four passes.
    static constexpr int INTERLACED_START[] = {0, 4, 2, 1};
    static constexpr int INTERLACED_STEP[] = {8, 8, 4, 2};
    const int passes = desc.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const int start = desc.Interlace ? INTERLACED_START[pass] : 0;
        const int step = desc.Interlace ? INTERLACED_STEP[pass] : 1;
        for (int row = start; row < desc.Height; row += step) {
            if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR)
                return false;
            const long long y = static_cast<long long>(desc.Top) + row;
            if (y >= canvas.height)
                continue;
            for (int x = 0; x < desc.Width; ++x) {
                const int index = line[static_cast<std::size_t>(x)];
                const long long cx = static_cast<long long>(desc.Left) + x;
                if (index == transparent || index >= map->ColorCount || cx >= canvas.width)
                    continue;
                const GifColorType& colour = map->Colors[index];
                std::uint8_t* out = &canvas.pixels[(static_cast<std::size_t>(y) * canvas.width + cx) * 4];
                out[0] = colour.Red;
                out[1] = colour.Green;
                out[2] = colour.Blue;
                out[3] = 255;
            }
        }
    }
    return true;
}

void gif_decode(std::string_view bytes, const PictureLimits& limits, const FrameChangeSink& sink, bool first_only)
{
    gif_survey(bytes, limits);
    GifInput input{bytes};
    GifHandle gif = gif_open(input, limits);

    std::uint8_t background[4] = {0, 0, 0, 0};
    if (gif->SColorMap && gif->SBackGroundColor > 0 && gif->SBackGroundColor < gif->SColorMap->ColorCount) {
        const GifColorType& colour = gif->SColorMap->Colors[gif->SBackGroundColor];
        background[0] = colour.Red;
        background[1] = colour.Green;
        background[2] = colour.Blue;
        background[3] = 255;
    }
    static constexpr std::uint8_t CLEAR[4] = {0, 0, 0, 0};
    RgbaImage canvas = blank(gif->SWidth, gif->SHeight);
    fill(canvas, {0, 0, canvas.width, canvas.height}, background);

    std::vector<std::uint8_t> under; // what a frame that restores the previous picture covers
    std::vector<GifByteType> line;
    GraphicsControlBlock control{}; // of the next image only, when has_control
    bool has_control = false;
    int delivered = 0;
    Rect disposed; // what the last delivered frame's disposal changed
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR || type == TERMINATE_RECORD_TYPE)
            break;
        if (type == EXTENSION_RECORD_TYPE) {
            if (!gif_read_extension(gif.get(), &control, &has_control))
                break;
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif.get()) == GIF_ERROR)
            break;
        // The survey has checked every frame; this holds should the two
        // passes ever read the file differently.
        check_frame(*gif, limits, delivered);

        const GifImageDesc& desc = gif->Image;
        const int transparent = has_control ? control.TransparentColor : NO_TRANSPARENT_COLOR;
        const int disposal = has_control ? control.DisposalMode : DISPOSAL_UNSPECIFIED;
        const std::optional<int> delay_ms = has_control ? std::optional<int>(control.DelayTime * 10) : std::nullopt;
        has_control = false;
        const auto clip = [](long long value, int limit) {
            return static_cast<int>(std::clamp<long long>(value, 0, limit));
        };
        const Rect rect{clip(desc.Left, canvas.width), clip(desc.Top, canvas.height),
            clip(static_cast<long long>(desc.Left) + std::max(desc.Width, 0), canvas.width),
            clip(static_cast<long long>(desc.Top) + std::max(desc.Height, 0), canvas.height)};
        if (disposal == DISPOSE_PREVIOUS)
            save_rect(canvas, rect, under);
        if (!gif_draw(gif.get(), canvas, transparent, line))
            break;
        // The first frame also shows the background it was drawn on.
        sink(canvas, delay_ms, FrameChange{disposed, delivered == 0 ? Rect{0, 0, canvas.width, canvas.height} : rect});
        if (++delivered == 1 && first_only)
            return;
        disposed = {};
        if (disposal == DISPOSE_BACKGROUND) {
            fill(canvas, rect, transparent == NO_TRANSPARENT_COLOR ? background : CLEAR);
            disposed = rect;
        } else if (disposal == DISPOSE_PREVIOUS) {
            restore_rect(canvas, rect, under);
            disposed = rect;
        }
    }
    if (delivered == 0)
        throw PictureError(gif_reason(gif->Error ? gif->Error : D_GIF_ERR_NO_IMAG_DSCR));
}

PictureFormat format_of(std::string_view bytes)
{
    const auto format = picture_format(bytes);
    if (!format)
        throw PictureError("not a PNG, JPEG or GIF picture");
    return *format;
}

} // namespace

PictureTooMuchWork::PictureTooMuchWork(int frames, int width, int height, std::uint64_t limit)
    : PictureError(work_sentence(frames, "a " + size_text(width, height) + " canvas", work_of(frames, width, height),
        limit))
    , m_frames(frames)
    , m_width(width)
    , m_height(height)
    , m_work(work_of(frames, width, height))
    , m_limit(limit)
{
}

PictureTooMuchWork::PictureTooMuchWork(int frames, int width, int height, std::uint64_t work, std::uint64_t limit)
    : PictureError(work_sentence(frames, "up to " + size_text(width, height) + " pixels", work, limit))
    , m_frames(frames)
    , m_width(width)
    , m_height(height)
    , m_work(work)
    , m_limit(limit)
{
}

PictureTooManyScans::PictureTooManyScans(int scans, int limit)
    : PictureError("The picture is stored in " + grouped(static_cast<std::uint64_t>(scans))
        + " scans, above the limit of " + grouped(static_cast<std::uint64_t>(limit)) + ".")
    , m_scans(scans)
    , m_limit(limit)
{
}

std::optional<PictureFormat> picture_format(std::string_view bytes)
{
    if (starts_with(bytes, "\x89PNG\r\n\x1a\n"))
        return PictureFormat::Png;
    if (starts_with(bytes, "\xFF\xD8\xFF"))
        return PictureFormat::Jpeg;
    if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a"))
        return PictureFormat::Gif;
    return std::nullopt;
}

void check_picture(std::string_view bytes, const PictureLimits& limits)
{
    switch (format_of(bytes)) {
    case PictureFormat::Png:
        png_decode(bytes, limits, true);
        return;
    case PictureFormat::Jpeg:
        jpeg_decode(bytes, limits, true);
        return;
    case PictureFormat::Gif:
        gif_survey(bytes, limits);
        return;
    }
}

void decode_frames(std::string_view bytes, const PictureLimits& limits, const FrameSink& sink)
{
    decode_frames(bytes, limits,
        [&sink](const RgbaImage& frame, std::optional<int> delay_ms, const FrameChange&) { sink(frame, delay_ms); });
}

void decode_frames(std::string_view bytes, const PictureLimits& limits, const FrameChangeSink& sink)
{
    const auto still = [&sink](const RgbaImage& picture) {
        sink(picture, std::nullopt, FrameChange{{}, {0, 0, picture.width, picture.height}});
    };
    switch (format_of(bytes)) {
    case PictureFormat::Png:
        still(png_decode(bytes, limits, false));
        return;
    case PictureFormat::Jpeg:
        still(jpeg_decode(bytes, limits, false));
        return;
    case PictureFormat::Gif:
        gif_decode(bytes, limits, sink, false);
        return;
    }
}

RgbaImage decode_picture(std::string_view bytes, const PictureLimits& limits)
{
    switch (format_of(bytes)) {
    case PictureFormat::Png:
        return png_decode(bytes, limits, false);
    case PictureFormat::Jpeg:
        return jpeg_decode(bytes, limits, false);
    case PictureFormat::Gif:
        break;
    }
    RgbaImage first;
    const FrameChangeSink keep_first = [&first](const RgbaImage& frame, std::optional<int>, const FrameChange&) {
        first = frame;
    };
    gif_decode(bytes, limits, keep_first, true);
    return first;
}

std::string read_picture_file(const std::filesystem::path& path, const PictureLimits& limits)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error)
        throw PictureError("cannot read " + path.string() + ": " + error.message());
    if (size > limits.max_file_bytes)
        throw PictureError("file of " + std::to_string(size) + " bytes is above the limit of "
            + std::to_string(limits.max_file_bytes));
    std::ifstream in(path, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!in || !in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        throw PictureError("cannot read " + path.string());
    return bytes;
}

} // namespace corvanta::media
