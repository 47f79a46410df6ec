// j2k-block-seeds.cpp - writes seed inputs for the code-block fuzz target:
// every code-block of peer-encoded streams under several block-coder modes,
// in the target's input layout. Usage: j2k-block-seeds OUTPUT_DIR
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/jpeg2000/vnu_test_images.h"
#include "support/jpeg2000/vnu_test_packets.h"

// Builds a test picture and compresses it with opj_compress once per listed mode value, using
// 16x16 code-blocks and one resolution level. Each resulting stream is parsed into its
// code-blocks, and one seed file is written per block that has at least one coding pass. A seed is
// a header, then one 16-bit little-endian length per pass, then the block's bytes. The header
// holds width-1 and height-1 as 16-bit little-endian values, magnitude bits plus ROI shift,
// missing MSBs, the stream's modes, a constant 4 and the pass count. The program exits 1 if
// compression or parsing fails or if no seed was written.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: j2k-block-seeds OUTPUT_DIR\n");
        return 2;
    }
    const std::filesystem::path out_dir = argv[1];
    std::filesystem::create_directories(out_dir);
    const std::filesystem::path work = vnu_test::work_dir("block_seeds");
    const vnu_test::picture pic = vnu_test::make_picture(48, 24, 1, 4095, 5);
    vnu_test::write_pnm(pic, work / "seed.pgm");
    int written = 0;
    for (const char* modes : {"0", "1", "8", "20", "36", "52", "63"}) {
        const std::string j2k = (work / (std::string("m") + modes + ".j2k")).string();
        if (!vnu_test::run_quietly("opj_compress -n 1 -b 16,16 -i " + (work / "seed.pgm").string() +
                                   " -o " + j2k + " -M " + modes))
            return 1;
        vnu_test_stream stream;
        std::string error;
        if (!vnu_parse_test_stream(vnu_test::read_file(j2k), stream, error)) {
            std::fprintf(stderr, "%s: %s\n", j2k.c_str(), error.c_str());
            return 1;
        }
        int index = 0;
        for (const vnu_test_block& blk : stream.blocks) {
            ++index;
            // Skipped blocks still advance index, so a file name keeps the block's position in the
            // stream, not its position among seeds.
            if (blk.total_passes() == 0) continue;
            std::vector<uint8_t> seed = {uint8_t(blk.width - 1), uint8_t((blk.width - 1) >> 8),
                                         uint8_t(blk.height - 1), uint8_t((blk.height - 1) >> 8),
                                         uint8_t(blk.k_max + blk.roi_shift), uint8_t(blk.missing_msbs),
                                         uint8_t(stream.modes), uint8_t(4),
                                         uint8_t(blk.total_passes())};
            std::vector<int32_t> lengths(size_t(blk.total_passes()), 0);
            // Each piece's length goes to the slot of its first pass and every other slot stays 0.
            // For example, pieces starting at passes 0 and 3 of a 5-pass block give lengths L0, 0,
            // 0, L3, 0.
            for (const vnu_test_block::piece& p : blk.pieces) lengths[size_t(p.first_pass)] = p.length;
            for (int32_t l : lengths) {
                seed.push_back(uint8_t(l));
                seed.push_back(uint8_t(l >> 8));
            }
            seed.insert(seed.end(), blk.bytes.begin(), blk.bytes.end());
            std::ofstream(out_dir / ("m" + std::string(modes) + "_" + std::to_string(index)),
                          std::ios::binary)
                .write(reinterpret_cast<const char*>(seed.data()), std::streamsize(seed.size()));
            ++written;
        }
    }
    std::printf("%d seeds\n", written);
    return written > 0 ? 0 : 1;
}
