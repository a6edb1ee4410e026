// What the page says about the rate an output runs at: the conversion the core makes for a
// device that does not run at 44.1 kHz, and what to set on Linux when no output opens.
import type { OpenedDevice } from '../core/types';

/** How the texts name an output: "JACK" for the default JACK server, else its own name.  */
function outputName(device: string): string {
  return device === 'JACK (default)' ? 'JACK' : device;
}

/** "+1,0 ms": the latency a conversion adds, one decimal, Brazilian style.  */
export function latencyText(ms: number): string {
  return `+${ms.toFixed(1).replace('.', ',')} ms`;
}

/** "JACK roda a 48000 Hz: o Tavrilen converte para 44100 Hz", or null for an output that runs
    at the engine's rate.  */
export function conversionText(s: Pick<OpenedDevice, 'device' | 'sample_rate' | 'device_rate'>): string | null {
  if (!s.device_rate || s.device_rate === s.sample_rate) return null;
  return `${outputName(s.device)} roda a ${s.device_rate} Hz: o Tavrilen converte para ${s.sample_rate} Hz`;
}

/** An output's buffer in frames of its own rate, and in ms.  */
export function bufferText(s: Pick<OpenedDevice, 'buffer_frames' | 'sample_rate' | 'device_rate'>): string {
  if (!s.buffer_frames) return 'padrão do driver';
  const rate = s.device_rate || s.sample_rate;
  return `${s.buffer_frames} frames (${((s.buffer_frames * 1000) / rate).toFixed(1)} ms)`;
}

/** What to do on Linux when no output opens: the JACK server and PipeWire settings.  */
export const NO_OUTPUT_HELP = [
  'Nenhuma saída de áudio abriu. No Linux, o jeito mais seguro é um servidor JACK a 44100 ou 48000 Hz (o Tavrilen converte 48000, 88200 e 96000 Hz para 44100):',
  'jackd -R -d alsa -d hw:0 -r 48000 -p 256',
  'Com PipeWire: instale o pipewire-jack, fixe a taxa com “pw-metadata -n settings 0 clock.force-rate 48000” e abra o Tavrilen com “pw-jack tavrilen”.',
  'Depois toque em “Abrir o áudio” de novo.',
] as const;
