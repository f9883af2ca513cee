// The noise model's kernel table: the portable kernels first, then the AVX2
// set when the processor has it and every kernel of the set is built.
#include "core/develop/nmodel_internal.h"
#include "platform/vx_dsp.h"

namespace {

VxDspTables<NmodelDsp> g_dsp(nmodel_dsp_init);

}  // namespace

void nmodel_dsp_init(NmodelDsp *dsp, uint32_t cpu_flags)
{
    dsp->name = "ref";
    dsp->hot_row = nmodel_hot_row_c;
    dsp->norm_pairs = nmodel_norm_pairs_c;
    dsp->block_stat = nmodel_block_stat_c;
    if (!(cpu_flags & VX_CPU_AVX2))
        return;
    const NmodelHotRowFn hot_row = nmodel_hot_row_avx2();
    const NmodelNormPairsFn norm_pairs = nmodel_norm_pairs_avx2();
    const NmodelBlockStatFn block_stat = nmodel_block_stat_avx2();
    if (hot_row && norm_pairs && block_stat) {
        dsp->name = "avx2";
        dsp->hot_row = hot_row;
        dsp->norm_pairs = norm_pairs;
        dsp->block_stat = block_stat;
    }
}

const NmodelDsp &nmodel_dsp()
{
    return g_dsp.get();
}
