// Which dropped path the separation screen takes.

/** The first path ending in ".mp3" or ".wav" (any letter case), or null.  */
export function pickDroppedAudio(paths: readonly string[]): string | null {
  return paths.find((p) => /\.(mp3|wav)$/i.test(p)) ?? null;
}
