#pragma once
// The measurements of the chain benchmark, the same on every system: what arrives at a reader over
// loopback, in bytes per second after a warm-up, while a writer sends 4096-byte zero blocks. -1
// when the connection could not be made.
namespace bench {

// The component's server chain (each send's completion sends the next block) to its agent.
double MeasureComponentChain(double seconds);
// A bare blocking send loop to a plain blocking reader.
double MeasureBareLoop(double seconds);
// The component's server chain to a plain blocking reader: the sending half alone.
double MeasureServerToPlainReader(double seconds);
// A bare blocking send loop to the component's agent: the receiving half alone.
double MeasurePlainWriterToAgent(double seconds);

}  // namespace bench
