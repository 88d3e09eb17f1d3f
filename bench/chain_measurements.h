#pragma once
// The measurements of the chain benchmark, the same on every system: what arrives at a reader over
// loopback, in bytes per second after a warm-up, while a writer sends zero blocks of the options'
// length. -1 when the connection could not be made.
namespace bench {

inline constexpr int kMaxChainBlockLength = 1 << 20;

struct ChainOptions {
    int blockLength = 4096;  // 1 to kMaxChainBlockLength
    // The agent counts what it receives without copying it (HP_Agent_SetDiscardReceived).
    bool discardReceived = false;
};

// The component's server chain (each send's completion sends the next block) to its agent.
double MeasureComponentChain(double seconds, const ChainOptions& options = {});
// A bare blocking send loop to a plain blocking reader.
double MeasureBareLoop(double seconds, const ChainOptions& options = {});
// The component's server chain to a plain blocking reader: the sending half alone.
double MeasureServerToPlainReader(double seconds, const ChainOptions& options = {});
// A bare blocking send loop to the component's agent: the receiving half alone.
double MeasurePlainWriterToAgent(double seconds, const ChainOptions& options = {});

}  // namespace bench
