// Undoing the prediction that FlateDecode and LZWDecode data may carry: TIFF predictor 2 and the
// PNG row filters (predictors 10 to 15).
#pragma once

#include "decoders/filter_chain.hpp"

namespace pdf_kiln::decoders {

// The restored samples, or a Decode error. Predictor 1 copies the data.
Result<Bytes> apply_predictor(ByteView data, const DecodeParams& params);

} // namespace pdf_kiln::decoders
