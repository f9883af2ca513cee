// The processor development's output bits, pinned: vxdev develop with every
// demosaic and output form on the real DNGs and on builder scenes, each PPM
// compared by SHA-256 with the one recorded from the whole-frame, one-thread
// development. A faster development must give these same bits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/develop/sha256.h"
#include "tests/support/test_util.h"
#include "tools/dngbuild/bayer_scene.h"
#include "tools/dngbuild/dngbuild.h"

namespace {

// The position here fixes which recorded hashes belong to a demosaic: with six forms each, mhc
// owns entries 0 to 5 of every list, ahd 6 to 11, bil 12 to 17 and ahdm 18 to 23. Reordering or
// inserting a name, or changing the number of forms, shifts the index of all that follows, so
// every recorded list must then be rebuilt in the same order. The strings go unchanged to
// --demosaic, and check also compares against the exact text "ahd".
const char *const DEMOSAICS[] = {"mhc", "ahd", "bil", "ahdm"};

// The output forms: both stages, the resampling pass at the source size and
// scaled with either filter, and every output transfer.
const char *const FORMS[] = {
    "--stage cam",
    "--stage rgb",
    "--out sdr",
    "--size 160 96 --filter box --out hlg",
    "--size 200 120 --filter catrom --out pq",
    "--size 300 180 --filter catrom --out linear",
};

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__ when building with -fsanitize=address. The constant reaches
// check as its few argument from RealChart alone; the other two tests run all 24 combinations in
// either build.
constexpr bool SANITIZED = true;
#else
// Without the macro, few is false for RealChart too, so all 24 of its hashes are compared.
constexpr bool SANITIZED = false;
#endif

// Develops the DNG at path under every demosaic and form; the hashes in
// order (demosaic outer, form inner) must equal want (printed when not).
// With few, only AHD's two stages run.
void check(const std::string &path, const std::vector<std::string> &want, bool few = false)
{
    // This directory belongs to one call of check, so the output cannot collide with the DNG that
    // BuilderScenes writes into its own directory.
    vxtest::TempDir dir;
    // One output name serves all the runs: each development replaces the previous image, which is
    // why the file is read and hashed before the next command starts.
    const std::string vx = vxtest::bin("vxdev"), out = dir.file("out.ppm");
    // Collects every computed hash, matching or not, as lines that can be pasted into a want list.
    // Under few it holds just the two hashes that ran, so it cannot replace a full list of 24.
    std::string got_all;
    // Index into want, equal to 6 * demosaic + form. For example bil with "--out sdr" is 6 * 2 + 2
    // = 14. It has to advance exactly once per combination, run or skipped.
    size_t k = 0;
    // Remembers a mismatch across the loops, because ADD_FAILURE does not stop the function and
    // the list is printed once at the end.
    bool same = true;
    // Demosaic outside, form inside: this nesting is the order of the recorded lists. Swapping the
    // loops would pair nearly every hash with the wrong command.
    for (const char *d : DEMOSAICS)
        for (const char *form : FORMS) {
            // strcmp and strncmp return nonzero on a difference, so this skips a combination
            // unless the name is exactly "ahd" and the form begins with the seven characters
            // "--stage". The exact comparison keeps ahdm out, although it starts with the same
            // letters. What remains is k = 6 (--stage cam) and k = 7 (--stage rgb).
            if (few && (strcmp(d, "ahd") || strncmp(form, "--stage", 7))) {
                // A skipped combination still uses up its place in want. Without this step the
                // first AHD run would be compared with entry 0, which belongs to mhc, instead of
                // entry 6.
                k++;
                continue;
            }
            // The form is left unquoted because it holds several arguments, such as --size 160 96,
            // which must be split at the spaces. The two paths are in single quotes so that a
            // space in them does not split them, which also means that a path must not contain a
            // single quote itself.
            const std::string cmd = vx + " develop '" + path + "' --demosaic " + d + " " + form + " '" + out + "'";
            // A fatal assertion returns from check only: the remaining combinations for this DNG
            // are dropped and the collected hashes are not printed, but the calling test goes on
            // with its next scene or file. The command is added to the message so that it can be
            // run by hand.
            ASSERT_EQ(vxtest::run(cmd), 0) << cmd;
            // The whole file is hashed, header included, so a change in the written dimensions or
            // sample range breaks the match just as a changed pixel does.
            const std::vector<uint8_t> bytes = vxtest::read_file(out);
            // A SHA-256 digest is 32 bytes, hence 64 hex digits, and one more place for the
            // terminating null that the string operations below depend on.
            char hex[65];
            sha256_hex(bytes.data(), bytes.size(), hex);
            // Appended before the comparison so that matching hashes are in the printout as well;
            // the list then keeps its order and has no gaps between the combinations that ran.
            got_all += std::string("        \"") + hex + "\",\n";
            // The size test comes first, so want[k] is never read past the end and a list that is
            // too short fails rather than being accepted. An empty list therefore fails at every
            // combination and prints the complete set, which is a way to obtain the hashes for a
            // new scene. The comparison is by text and case-sensitive, matching the lower-case
            // digits recorded below.
            if (k >= want.size() || want[k] != hex) {
                // A non-fatal failure: the loops carry on, so one run reports every combination
                // that differs. Which ones fail helps to place a change; if only the entries of
                // one demosaic differ, the steps shared by all are less likely to be the cause.
                ADD_FAILURE() << path << ": --demosaic " << d << " " << form << ": SHA-256 " << hex;
                same = false;
            }
            k++;
        }
    // Nothing is printed when all hashes match. After an intended change of the output bits, this
    // block is what replaces the old list, once the new images have been judged correct.
    if (!same)
        printf("hashes of %s:\n%s", path.c_str(), got_all.c_str());
}

}  // namespace

// Builder scenes: odd sizes, every CFA order, a linearisation table and gain
// maps.
TEST(cpu_develop_sha, BuilderScenes)
{
    // Shared by all the scenes of this test, which is why each DNG below needs a file name of its
    // own.
    vxtest::TempDir dir;
    // The initialisers below are positional, so the member order is part of the table: scene,
    // width, height, CFA, table flag, gain kind, hashes.
    struct Scene {
        // The sizes make the --size forms scale in both directions. At 331x197 all three requested
        // sizes are smaller than the source, at 97x65 all three are larger, and at 256x160 the
        // first two reduce while 300x180 enlarges.
        int scene, w, h;
        // Colour codes of the 2x2 pattern, row by row, with the DNG values 0 for red, 1 for green
        // and 2 for blue. The four scenes are thus RGGB, GRBG, BGGR and GBRG, so a mistake in the
        // phase of one pattern shows up in its own scene.
        uint8_t cfa[4];
        // Set for BAYER_ZONE alone, which also carries the CFA4 gain maps, so that scene covers
        // the two features together.
        bool table;
        int gains;
        // 24 hashes, indexed as in check. In the BAYER_BARS list entries 18 to 23 repeat entries 6
        // to 11: ahd and ahdm are expected to give identical images for that scene, so the
        // repetition must be kept. In the other scenes the two differ.
        std::vector<std::string> want;
    } scenes[] = {
        {BAYER_EDGES, 331, 197, {0, 1, 1, 2}, false, BAYER_GAIN_NONE, {
             "67635cfc7448d50c6084b3758fb10ea4dee4ad80e7c4fbbf7dfd60e528b16065",
             "33d0fa70c87d4879c7c2a2ac6f7471cc91080515bd2d7b46f7e1c045b568ceed",
             "9ea6f2459e8532d2ae04dae5a3fe91ea9bd44b61c0fcec96bc1aae5e999585d7",
             "9f2bec12621ad2f310588d08ac26489f7849f2f485ca73f3c8e1922ea36fc4a2",
             "c0663387fa9f0359c9d1de6c0c4658688bc5553ea49a0b7cf35d708d6e92378e",
             "426ecb5a7785086fed7871806ddede1baca56bd40e554c4ef2e2df9ab0a6f67a",
             "e8bfeb34aaeec88ce3acb0e3b27301ae967ff70ad2283d75bc4106a0fc63449c",
             "7fe418c44f6df04f1037188c8a29968af0731dbf47ab0bd09a1e51648cc7979d",
             "4a1c6010aaabcd2418879fdab1cd6fa779dd8265599841481826552cb68a0a81",
             "b3f15b3cce4836954f7080be367287d5cb12eaec4e9e00f3c20fe480dae4f493",
             "1713570154740a57ace5d657c852bf795a50713aed545d1a2bee191f56b701e6",
             "a12d1ba386c87ae7e2d4ec0b092509ba6b8647a159f18af0ec94710956f4e26c",
             "914a6c14762664c997f07096c2ed9b4a4bc73853cbdca6d5776b7d4d9e4f5f1e",
             "71a0ecb7ae324c13fd476caa5748229ade1e9b1790f2304434d71072490537df",
             "c28564b5d585545d041f1611d2183405f82f7da8efacc3fc2eb4bc29757b89ac",
             "22ef3c79eafcecc4b843814bed8784656cd37b9d5ab1cf2757341f194200b6a2",
             "2191c763c1a145b31a4207918c997da0ec085fba92b7ca26128109e001b5de26",
             "aeae1e65c0411deafa8ce42a445a0bbff55d5438a3df954f2df25c54dc4001f1",
             "4a88251b372a753f642ebdfa03e0fd0cdff53b4b36243a84c45ceb3c70671241",
             "3a19ee4accb52466b5860630826059cd9eb4c842d2af7bce2e2185ddc13096a9",
             "7f285f91ad67509dff90cad049c7f4efb9967751f8906582d0d46600c20e6d30",
             "8a7192ccb017ec0f4d493dfce256ffe8041c53ded8bf5410fae515b2e8ab3806",
             "19558f3a60a916d51cce13b6cf0d4529f6dd192f46c31c1b551f027b3bffc5ae",
             "d9d4335069c8cb00a7cdf90c6f19665f3ea25b6551166a3513cc85568dbf523d",
         }},
        {BAYER_ZONE, 256, 160, {1, 0, 2, 1}, true, BAYER_GAIN_CFA4, {
             "73584a4710fa625534330422d092938229239fa83dff514f631ed7c8afe6dcd4",
             "b5335067fe556464bd8807720f68cab6da69dff946cac4701a195155483d9c3a",
             "284286f4a8eaa99cf457c5db5e31e6332c9da10e24543ad93edef9c45f43e5d0",
             "6348ef0f88926741ab0995b52b1aa0e6276cd1c28ee15269368851ba8249aff6",
             "b9d18fdd97a09d85791c8c5879945d5036bee92c70446ee510a77b181acc7358",
             "f727a3e84d3882dda05c04872813cd91964c3e1d5df01aa52ebb6234c7fe2588",
             "4d640fa3a15df1714eccd0753562063d82f406c4580d45a7e02db09112fb5312",
             "2ac444ef62cadb783874b3579243a4e4ac1f1b4a9ffb86809e8c5b10aec5f3ba",
             "e724de17e5bc08232f36c0af4d6a030ac954e9cc0f6bb88dc19eea491ebb0aa8",
             "5dbfb36ec8aecd3ed261754fbed82d69ae4b2a770defcf23e6273283a4a541d5",
             "f51514a2005ce8b5cf310e0f9f1d5ec7dbaa1fba04f9a296c7be8f749cde1bf9",
             "93f685edb9ab69862e1cefc144c4c2bae04b7c6a669987eedf698e816109c12d",
             "eb98ce87a1ea582baf6454fec50d0bd499910467dc155f55d02f9afd2aee40e7",
             "9a4900a5c3cde2a5392f86170c5303b829d329602742f16cc6b0fd4d0f8b42a0",
             "d8b05d1c6a920cf6c928b146d8e759daa198652125d379b927e8a8e02d36e330",
             "3d53f63fdf1b58db57f07b5f8a45a6a1461514fc093b8b0041f1303905a1cb90",
             "3488f2a184bbc1d6be785f0b82565ed77d145de918e14a4a7d91220a73fbcc02",
             "f80480457dd16fbe94748abd72f82c5aa747e8674302482afa9a55bfecd5e2ca",
             "aba36d90310b4c47ca3c6586655e5f6486c4cbb19d553713242bddbca651d079",
             "eac3e228bf82bbdc9958b9b3f41a2ed6c8ae1e6dab718e05a9229fc0361a4a92",
             "e0224aa4b6f17a9835bf94d984501174a5a6cf68fd351360f54d50848e65b1a6",
             "d07c6150b343081e6f587c02a5bd9340292b4f241a844cd309eca936e7ad6826",
             "9616fbb7eccd4801a89931c0a7ef49d8fa6df9c36615048366f73df6efd3ed33",
             "8ec5dd8db415c89df85a49910d937e6ed2f1c779856c0649b3cbc5c45ae9475b",
         }},
        {BAYER_SMOOTH, 97, 65, {2, 1, 1, 0}, false, BAYER_GAIN_SINGLE, {
             "e35ce7faa56997f9a1af3890ec4392c5f376ff2c4b0e6068ff87fd08be98ec78",
             "c6b999a34d33ebfaef1284a6c0d38b278b3c3a248df94a330479b2ceb815dc12",
             "693d988546c9e58ea65cc8e802daf8632a20747a6e6b5f541ff77f2d3b7f5614",
             "fde437a7c969c0dabbbf6a00be9586901b775a9fec234d23fafda7ee051a79f7",
             "f50502d348fb7ec2142e151b9ad8f38282865647f4454f503fbe98b6b7391a47",
             "f4690585f559af27333946a87acc7d43daaf027b84ab1b1ef6ab2488158637c7",
             "ac732fab7fe30a24fd2534edb1ed3238c52e834aac459d06eb0f8bd0f59e29f5",
             "03fddf45af66836810687cc13eab97c05f2fda3dea2829931406aff05b72a3a3",
             "6da5edda8a9173717a9d0d4c9a0ad7980ba3ece597b1d771d59c11eca93a0993",
             "5d1e967da48ffb7fccc5a2a33d3c2834e0070a8b82c77fe286073da367dafc3f",
             "8f8916daa43746999a3d28534589a6e61677fcda9f917a01c601c3be143b56cd",
             "0d2069bac87d2ecf6a9a206a406e8c83dc13258b57ffd7b4208f4efbe0281235",
             "e97c139570aa1f7cdf72997d12c4317d8ff76c3c30e8eb76a894795a919f6494",
             "db3216cbd2f17bfcc4dcb10843b7981b8bac04415b250c791eb09842ece02934",
             "a6f3e422251457bc4e065bc7e96804f7f61a5a5e39a5a75f3eced63e52369670",
             "6d48f1ccb9a6b6fc59da70636806d964f43232cdf58d7450a7558b794d424b5e",
             "5ce04a37079dd172332c984c5bdd08406a4ce77bda61950941badf5518572630",
             "a143e96045573caf657e1b071a9d6e2db937767500b10ad64bdbee602a7c68d7",
             "0632d8267f2d8cf038101800d2aeca9582241638af9037bec1b2e0398f2190ca",
             "29794ca78a6cf3cc5aa47c6c6af027eaea8c1e1ef35d0fdac9ea27fa2317960e",
             "31d779ded6faf603f7d1811bf29c563acf4d644b61ed8ec4b3620f8cf6410267",
             "fd6834a1bb802da208b005e6e54ef868c655be5fb08c9a9ff3f08ddd3d848a15",
             "057c78933a02e07df2fe5a597e88dce315db5a2f891f3001e6852911c4d5887a",
             "4f67faab9268765659d76ee0e8558217fecc2aa460f0093f54490bc232dbbc61",
         }},
        {BAYER_BARS, 128, 90, {1, 2, 0, 1}, false, BAYER_GAIN_NONE, {
             "a5436f316fb2cfd5ffb7853cba371bbb39fa9fc4f02f069a8cfaa47a4da21d56",
             "d672ddf090b0db2b2cad1f92f8c5e6b6480f3d971d1d2b55eaccf0ccf451d4c9",
             "a5d3baf679e905d5f2686ad05be2666b86d197f22c961f0eb3a3f7707cc36abe",
             "2e30cafe3affbea6aaa46debbe92447ae2dcbdeeddf7a7d0f59b79d0a14e9d80",
             "d9de208020545ae783988cd577527cd9e0e10c2eef9c5ba04c42010e56369bfd",
             "92a86c7a2a004d7a6dd9612c05e09c184db41be1df039e45e8d5c3d075460ace",
             "4bfa45ca9c1a174b85581f28fd4bd4ee2b0cc68058883d274af83f057677a397",
             "831f30ba6e2a9d79e5429e3b8481e2ebd690c58b7b916c6d66b73d25b58fdc85",
             "2b357bb8160893c855d62b6d58727d3c13c4fff8149328e2e34997a4a9210e48",
             "4e560793504a34e89de9a9e32cb01a0a670d05b849284c42446f8acad8328aa8",
             "61c7855ad479a38a49eabd798daf8c83d0b12b2f81709dffd32fbb172df4d2bf",
             "dd47ff3a2af593d5fe001c4c00dc41dd5877f8448fc7edc752a15858123c3ed5",
             "c170baf45926b90a5a2bc8b1fca2ae26b87978750318bf58d1679290390207a5",
             "f3b6e3dd26a13d581a2cfc40089055825d867028b6729c09392f6294c6eb0258",
             "d4a7811c17a09f4cc3fd5abf5c92b50744afb17edfd05005f673625f78f0acaa",
             "19c6c3fe6f05d181393595811f045256eebd68311fc1d71b47de1f2d338d33cd",
             "6fa819eaf15a9a2d92d09b75f3afdf6b61841624d4ddc841d6d2e8fc24ecf081",
             "4e4281aea56299bed040b5e72f392816ecd7969e559728af7752b0478a638ae3",
             "4bfa45ca9c1a174b85581f28fd4bd4ee2b0cc68058883d274af83f057677a397",
             "831f30ba6e2a9d79e5429e3b8481e2ebd690c58b7b916c6d66b73d25b58fdc85",
             "2b357bb8160893c855d62b6d58727d3c13c4fff8149328e2e34997a4a9210e48",
             "4e560793504a34e89de9a9e32cb01a0a670d05b849284c42446f8acad8328aa8",
             "61c7855ad479a38a49eabd798daf8c83d0b12b2f81709dffd32fbb172df4d2bf",
             "dd47ff3a2af593d5fe001c4c00dc41dd5877f8448fc7edc752a15858123c3ed5",
         }},
    };
    // Numbers the files s0.dng to s3.dng in table order; a failure message that names s2.dng
    // refers to BAYER_SMOOTH.
    int i = 0;
    for (Scene &s : scenes) {
        // Constructed anew for each scene, so that nothing carries over. With one shared object
        // the linearisation table set for the second scene would still be there for the third and
        // fourth.
        BayerRaw r;
        memcpy(r.cfa, s.cfa, 4);
        // The same matrix for all four scenes, so their lists differ through scene, size, CFA,
        // table and gains rather than through colour calibration. Changing any coefficient calls
        // for new hashes throughout this test.
        r.color_matrix = {0.6461, -0.1164, -0.0857, -0.3825, 1.1597, 0.2534, -0.0416, 0.154, 0.6039};
        // Takes the matrix as input, so it has to come after the assignment above.
        bayer_d65_neutral(r.color_matrix, r.neutral);
        if (s.table)
            r.linearization = bayer_linearization(1024, r.white);
        r.gain_maps = s.gains;
        const std::string path = dir.file("s" + std::to_string(i++) + ".dng");
        // Unlike a failed run inside check, a failed write here ends the whole test, and the
        // scenes after it are not developed.
        ASSERT_TRUE(vxtest::write_file(path, dngb_build(bayer_dng(s.scene, s.w, s.h, r))));
        check(path, s.want);
    }
}

// Runs the full set on three small stored DNGs that differ in how the samples are laid out: packed
// 10-bit in one strip, packed big-endian 12-bit in two strips, and LJ92 tiles. No list can stand
// in for another, since already the first hashes differ.
TEST(cpu_develop_sha, DerivedDngs)
{
    struct File {
        const char *rel;
        // Length of the file in bytes. A 512x256 frame at 10 bits packs into 163840 bytes, and the
        // 164352 given for the first file is 512 more; the LJ92 file, being compressed, is smaller
        // than that at 138808.
        uint64_t size;
        std::vector<std::string> want;
    } files[] = {
        {"dng/derived/ml_crop_512x256_10bit_packed_1strip.dng", 164352, {
             "18e8117ef8c4ec542365cf0911cbfe871ae4a42b6a6ef5b5b15db754d7099a76",
             "405d72cf15154dae9b7118dd093503a665f276f160355325761cca06a53d8e37",
             "ef69fb0cd9a498493ba5faaf0e3e38650bf81137832721836d7d3a05e661a7c3",
             "af0ac9cac0e8454828daa225656e6e8c4e0c0a84cf6b6be4ce51c829c384654e",
             "390b409d5a8f041413984c43806d39184b56fe7f609f4702d1733fbf3f94a227",
             "b362419122583216f07bc624b0aadc3a81d955eac859d131d82f48f8f9eb07d9",
             "875e62122b1e537604d818a24fc2c9572c17f3f72c5e9665ab5da0b9e8d11a3e",
             "23385bda454bc1386d434246bb1f90496d90ba16a84b2c1057246675f65dc25e",
             "c9c9eea11d690bf599364ee5e93dab2bc7eab308c7fe3fda5d8c030352a6af02",
             "f1dbec9344752f4ddf3797c5674ce54a1a42124e4073ed89502885836f726083",
             "027d070aaa71420845a81479de8bd05f177e09c3b1bf620840976cb8339937b6",
             "36e7ad4692a2ab25c9a5f49f9244d4a1bd3d41800f1067790530ddafbd7beb50",
             "da968e27b33d12999753553bd6abd752d5821e07d1f99b6e42ed71c5c999fab9",
             "34cc7a4baef3ff4e83aa01138f7c3cffe81fdbfd1c19105b9120f3eeca11906d",
             "64fd39dd0c752cbb9bc2f21f84481f273d0c0b81ea645a363f8b926349b5e58a",
             "df82e1a309c337fb88511ca44f4b40581afefefc15c60ab725c8ceebe6dfe81a",
             "ef71ac5fafc6fe54db5bb135718a4fa635e98baf4f1a3c3304ff50d5c41fc403",
             "4660e0d113e695367700c86186a207b1891121bfd68e5706d49ee175a1019cd6",
             "d045378e1003e25191be64d25e17f83e54fb430945f8901e83f4255c7e139a7e",
             "cf3dcfd89e7429cd51ef13b25e3cf8734cdf1611ba3a1a162a9c15a066670eec",
             "79327a72fcc8c49a8977d488b4dd88e967a2ab598836e1d13c06fd87bdc43fbd",
             "8fb5101ffdb889e4a0f428a31258515e92a13e43a269072a6a2ef7ec4fd2669c",
             "924ca5fe796b9d20cf08c2194946caf7214dfb269924e4f35f3977be4e393242",
             "355f8966659089d43a7af1751103a7e7e0e6d56cd93685f3c9def1d31e11c3df",
         }},
        {"dng/derived/ml_crop_512x256_12bit_packed_bigendian_2strips.dng", 197134, {
             "b87a7a9e148dce672cc23661782262268a4bb3965f73a836fe42a3b58f89bfab",
             "e92ff46b7738953f1a2fcc5095411bbcbb1c8b8009a05ca308276ace300b46b0",
             "5c6232aa023dd894c6563c1fdb4e58da02dcd552451c8bcbecf0b0a49cbf1ae1",
             "83b76d37c480cad0a9252bf33ed5f10372bbf14f50ad749a3ea302179d4592eb",
             "73f5d4a6cf1533dfcda04289a8a6998664b10bc2e6dfe624eb53bdbd5ff48490",
             "c778f60b143118b3b81dc1638b7176e44f5aa388e0c2849fc0d08b4ce6ae786b",
             "4471fe12110af7666bd653cded5a5ac5a739ffa4c327d867a5cabc7016708b41",
             "ba30b6218fb32a7712e6fde1b0aefff12611a2b8aebf9ee993e17e2a2a331dd4",
             "093a7d79ea092c2bfe76168fdc0c87f8d95a9d2608af83f763a7369ce2307256",
             "5b97bdcde9d8a10ae1b3b231f32ae14fdb2b1944e63232dd3add6bf0876eeb7c",
             "2640193e307f26a4c6ec9768072075efed7200f9089b133e3f04d99f63fea9db",
             "9d4df07213e93929b0f7d93a38f304b154b5c767d8515bed6ae7345bee912cf0",
             "e5cbcc7cff8c915da97c7ad8496a2f7c24ce553c720607bef0bcc012abc31ff0",
             "b847445892511b141bcb5f36cf5e21ea553899d7ecf2027d0d9f68ee02d62a3a",
             "ae882284814f1b16f88a00a9783bac121dde6e6274f456f123c35629004fbf4e",
             "e75b041d26fd9d55a9561ae90a0fc2596203fda2d329cc39e991513ab99da459",
             "aa78c54ffb61ed49d1d7f81cf8120f82fc66edcf0a065ee82a8fb2d79f3c86bd",
             "18128dc96e1467e9f3135fa9d163b1ef964ef1eee08a8fa43c35df0fdfe628e9",
             "ffd592a4d2c033829afb120e2a3ee3ed002cf6f456aa12bde11a6cdb74ecb488",
             "88315624e037ebc85bcfb12e153e5a303708993a3675e66dd5492910d49ba6a0",
             "3582088fb97364a9c6d509c5a02a28f5a14a8e0b2e01b4d0a951423b08e0ab1c",
             "d0c56b8b52f821d1db1bc3010fe9af9f9f53187556cc6065d9c222ff60e75691",
             "cc38493b5214fad9ecd6ba3debb365fd8e4e88e5a4a43d156f89364841cdeb5e",
             "0ca0da7370da7a54689445913eaad10f17be594efb8c89d8d3f564c67f0f5c03",
         }},
        {"dng/derived/ml_crop_512x256_lj92_tiles_256x128.dng", 138808, {
             "99c5de5fd2eef334273a4f94122e2e5b66d305a139c4c06e3069128a99791e37",
             "c9b112ed3c3d49ff3eea650a9a02bfd9ee435c349f97808869144f52c4dd6383",
             "e64e4f9b50bfeaa4e267a49d25a79ced2d40b5a39215262cd2a365dc792394a9",
             "bb19b514346a13e0e3ae7b045d037a411c990da276b33e8f25fb28bd0fa5e038",
             "30f70bc4a7c07b740c9e42058009f659ee6f9b503eff5ff4eadf7ccad138d83e",
             "7358aa3279f3265ac175346512660f82af3233ee8520ec0cec7f0cbdbc71b123",
             "05d093d704db80781615c13204a8d4b1907fa1ba4c2357fa4fe4b2a6cd462c49",
             "b723f4959fccf60930409705ae67b3126700cf0862ac3dec4044e2da730f1161",
             "2f5ed0910b390d37a1c41f895775c21fcee269427922c242f305d84b965315db",
             "feb996cfadded247a2d36ebf2d508e4e4e71e445b725575d347c5af0ab0dfc52",
             "d667c96bafab90e021bc2aab36bae45685096cf63b2655b18ce2058b1230f425",
             "2decb10001c7bfcf00fa900e47a2885b2099c37aab3876479c8668a21831e140",
             "2f18df8d655719f988dc1235fe29249be67c9f221f66cd42223149d98ae2172f",
             "ad365b529ace7a19439f283a2d2a0b17d85bc2b0179ccdf64a34334033f573f4",
             "9ff1dea67c8bd027112af6f912e44963f37d28482793327fdf1ea75e0a8fe05e",
             "6915802a3b785e6f1a25eb937b76b9d6379e0914865230304677be91ec3042a7",
             "1ee13b04fe1bf9eccb44f997e2d9c089147ad35b40f9b4764424dbedc2ec9c58",
             "4bbb80931c647a3badb78a97dc2365c9e84efb5be87a1f3e2bac8467bb2439d2",
             "69b1b1ac1889d8cbabd7a1cda6cd123ca6788eceda0a02eb6f3b8662dcfb6e1a",
             "639584634c1187a17344e223c182ece83c48a6ba28b74529367f1f08368887c3",
             "7f17cfb509a1e61ae1ad44b25921d6f7f5b0b8c630df6f3d87d5140682bc3c07",
             "5469851df14a429fabe212df333dbea31e6f5162a092f0d7ab178a30748f711c",
             "41549d7f2afaa0763416ad6f38b06702876222d86f337b889104468aa4cd0e69",
             "33df09a42def6de17a5a7c7b1835478cfc51a7bf0b95ffbce50f45a3574c305f",
         }},
    };
    for (const File &f : files) {
        // The macro introduces the variable path that the next line uses. It expands inside the
        // loop body, so each file gets its own.
        VX_REAL_PATH(path, f.rel, f.size);
        check(path, f.want);
    }
}

// Under the sanitizers the whole set on this frame takes minutes: AHD's two
// stages stand for it there.
TEST(cpu_develop_sha, RealChart)
{
    // At 1888x1182 this frame has 2231616 pixels, about 34 times the 65207 of the largest builder
    // scene, which is why the reduced set is applied here and not in the other tests.
    VX_REAL_PATH(path, "dng/real/ml_colorchart_1888x1182_14bit.dng", 3906864);
    // The list stays complete in both builds, because check finds entries by position. With
    // SANITIZED true only entries 6 and 7, the hashes beginning fa772d42 and b7bdc112, are
    // compared; cutting the list down to those two would make both fail as out of range.
    check(path, {
              "25e804e2bddef78de34d5db053c617c41f133ab845dc0dfe083dc54ddd15000e",
              "6162f1469b26857608bb1e35be89d08efd9363175e099af39a3da4a5544dd2c1",
              "879c958445b00a1f0a9d83f260c6896466390a8d4af9f9807a10cd1a5a554805",
              "c90acbed86ad466682b5060a202964415a21ea034c4a11107d4709a793133a0c",
              "7293d8446002f65fe7e37b91996b5cb1125bc93304330eb5ad00e831202e54ce",
              "938348d8b0714ca736a2d3e799aa085e9a7f2f03c8f31675b7d1741ec965b065",
              "fa772d4250424f9d53a5f365682444a578693eadf9cce509a626664fad81d997",
              "b7bdc1125f5ef9428bac82b852bbebbbe8c7881d83ec80ef4897a482b0c3bf24",
              "97d6624cc70220ad681051d02678db195ed9b97c8f58cd8b4e75846b606eeecf",
              "23c12be196b03c1923bad89f6847ded515755bca7e55761e7cfbc91562eab1dc",
              "0ea162da9f801aeb8057823164574ecc2a2e74c877b6fc38af60195f86bfda69",
              "b615fbaca5c680ae380d9044d8a1af92968ae649923da6a0197666be0df220a0",
              "f08fc958339d030f0e67ecc6c2b1df42acb61579b31a0727f81b814d3f182b0a",
              "0007506b4dbb80549e0228cb3036020a373527b7d5fbacd3a4cfc4a5455c0ed2",
              "a9568fc788674032b9795ecc4a08ea19fd5201eda38e83c848a1c0bab1ffe73b",
              "a79471c1dfab88796f6e3bbdfdac9c12fb05d6a82b06c07e030a634370b9bfcd",
              "761124f3ba5fd170a349b1039ce9993177fdbfe6e2c3f7abc35b3c3c447346a5",
              "c2b1d7c1adeb30a71f40b08489b37b4c222b022eca5ba49618ff55e1eafb5640",
              "814ce0aff376fdb4a32c4ef83c34309bbc5960e5a76a9b9134b16da8ec544712",
              "6e1b62f9f788653b37090d9e2b7304497e1d63439644f408ded7be283ecadceb",
              "3d7e78107907841e15943497b570b7322d9862adce8945e240cd985043330094",
              "734d1a2b96e858577f50b3ce2d7e20afc3e0892f33d80afc3fb214f9688a7373",
              "2edf4d4e69b27fc2ef0a13d05aad77779b423adc874f8d9ec2a91762ee6f8944",
              "02929e3630ad32bd725b6220462c3f6ef873cb26a265770f7cfb4a1945314263",
          },
          SANITIZED);
}
