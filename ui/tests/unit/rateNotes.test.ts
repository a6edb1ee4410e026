import { describe, expect, it } from 'vitest';
import { bufferText, conversionText, latencyText } from '../../src/setup/rateNotes';

describe('rate notes', () => {
  it.each([
    [{ device: 'JACK (default)', sample_rate: 44100, device_rate: 48000 }, 'JACK roda a 48000 Hz: o Tavrilen converte para 44100 Hz'],
    [{ device: 'JACK (palco)', sample_rate: 44100, device_rate: 96000 }, 'JACK (palco) roda a 96000 Hz: o Tavrilen converte para 44100 Hz'],
    [{ device: 'JACK (default)', sample_rate: 44100, device_rate: 44100 }, null],
    [{ device: 'Placa', sample_rate: 44100, device_rate: 0 }, null],
  ])('says what %o converts', (s, want) => expect(conversionText(s)).toBe(want));

  it('counts a buffer in frames of the device and its latency in Brazilian decimals', () => {
    expect(bufferText({ buffer_frames: 128, sample_rate: 44100, device_rate: 48000 })).toBe('128 frames (2.7 ms)');
    expect(bufferText({ buffer_frames: 256, sample_rate: 44100, device_rate: 44100 })).toBe('256 frames (5.8 ms)');
    expect(bufferText({ buffer_frames: null, sample_rate: 44100, device_rate: 44100 })).toBe('padrão do driver');
    expect(latencyText(0.9977)).toBe('+1,0 ms');
  });
});
