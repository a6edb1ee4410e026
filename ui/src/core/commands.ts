// The page's contract with the core: every command the host takes, with its fields, and every
// named command of the desktop shell that the page calls, with its arguments and answer.
//
// Host commands travel as one object tagged by "cmd" (through the shell's `host_call`, as
// POST /api/call from a phone, or to the demo host). A field marked `?` may be left out; one that
// also admits null takes null as "no value". The kinds and fields are the host's own, read in
// app/codec/decode_library.cpp, decode_mixer.cpp and decode_transport.cpp; the unit test
// commandContract.test.ts compares them with this union.
import type {
  Arrangement, AutoOutcome, Backend, CloudSong, CloudStatus, EngineSettings, GroupCfg,
  HostReply, Lang, RemoteStatus, RoleRules, SongMap, TrackRole, UpdateInfo, Waveform,
} from './types';

/** The meter handed to stem separation.  */
export type Meter = '4/4' | '6/8';

/** An input device as the device list names it.  */
export interface InputDevice {
  backend: Backend;
  name: string;
  id: string;
  channels: number;
}

/** One command for the host: its kind under "cmd" and its fields beside it.  */
export type Cmd =
  // Library, setlist and lyrics.
  | { cmd: 'snapshot'; cold?: number | null }
  | { cmd: 'lyrics'; full?: boolean }
  | { cmd: 'set_section_lyrics'; section: number; text?: string | null }
  | { cmd: 'set_chart_text'; text: string }
  | { cmd: 'list_devices' }
  | { cmd: 'apply_engine_settings'; settings: EngineSettings }
  | { cmd: 'stop_engine' }
  | { cmd: 'set_root'; root: string }
  | { cmd: 'set_rules'; rules: RoleRules }
  | { cmd: 'set_language'; lang: Lang }
  | { cmd: 'refresh' }
  | { cmd: 'setlist_new'; name: string }
  | { cmd: 'setlist_add'; song: string }
  | { cmd: 'open_song'; song: string }
  | { cmd: 'setlist_remove'; index: number; expect?: string | null }
  | { cmd: 'setlist_move'; from: number; to: number; expect?: string | null }
  | { cmd: 'setlist_save' }
  | { cmd: 'setlist_load'; name: string }
  | { cmd: 'select'; index: number; expect?: string | null }
  // Transport.
  | { cmd: 'play' }
  | { cmd: 'pause' }
  | { cmd: 'stop' }
  | { cmd: 'next'; from?: number | null; expect?: string | null }
  | { cmd: 'prev'; from?: number | null; expect?: string | null }
  | { cmd: 'set_auto_advance'; on: boolean }
  // Mixer and engine; a mixer field left out keeps its value.
  | { cmd: 'set_track'; index: number; volume?: number | null; pan?: number | null; mute?: boolean | null; solo?: boolean | null }
  | { cmd: 'set_vs_master'; value: number }
  | { cmd: 'set_groups'; groups: GroupCfg[] }
  | { cmd: 'set_group'; index: number; volume?: number | null; mute?: boolean | null }
  | { cmd: 'save_adjustments' }
  | { cmd: 'set_track_role'; file: string; role?: TrackRole | null }
  | { cmd: 'set_offset'; ms: number }
  | { cmd: 'tone'; device?: number | null; channel: number }
  | { cmd: 'set_locked'; locked: boolean }
  | { cmd: 'clear_messages' }
  | { cmd: 'auto_configure' }
  | { cmd: 'use_pc_playback_output' }
  // Song preparation; a row left out is the open song's row.
  | { cmd: 'set_map'; map: SongMap }
  | { cmd: 'auto_map'; force?: boolean; unasked?: boolean }
  | { cmd: 'apply_auto_map'; song: string; outcome: AutoOutcome }
  | {
      cmd: 'separate_stems';
      input: string;
      name?: string | null;
      best?: boolean;
      simple?: boolean;
      keys_live?: boolean;
      no_click_guide?: boolean;
      meter: Meter;
      chart?: string | null;
    }
  | { cmd: 'sections_from_chart'; chart?: string | null }
  | { cmd: 'set_transpose'; row?: number | null; semitones: number }
  | { cmd: 'set_tempo'; row?: number | null; speed: number }
  | { cmd: 'set_click_sub'; row?: number | null; sub: number }
  | { cmd: 'set_count_in'; row?: number | null; on: boolean }
  | { cmd: 'detect_beats' }
  | { cmd: 'detect_cues'; lang: Lang }
  // Live playback, loops and row arrangements.
  | { cmd: 'jump_to_section'; section: number }
  | { cmd: 'queue_jump'; section?: number | null }
  | { cmd: 'wave_source' }
  | { cmd: 'seek'; seconds: number }
  | { cmd: 'exit_loop' }
  | { cmd: 'loop_play'; file: string }
  | { cmd: 'loop_stop' }
  | { cmd: 'setlist_peek'; name: string }
  | { cmd: 'loop_to_setlist'; setlist: string; file: string; index?: number | null }
  | { cmd: 'loop_import'; path: string; name?: string | null; bpm: number; meter: string }
  | { cmd: 'set_loop'; on: boolean }
  | { cmd: 'env_check' }
  | { cmd: 'set_row_arrangement'; row?: number | null; arrangement?: Arrangement | null }
  | { cmd: 'save_row_arrangement'; name: string }
  | { cmd: 'delete_song_arrangement'; name: string }
  // Recording.
  | { cmd: 'record_inputs' }
  | { cmd: 'record_open'; input?: InputDevice | null; channels: number[] }
  | { cmd: 'record_close' }
  | { cmd: 'record_start' }
  | { cmd: 'record_stop' }
  | { cmd: 'record_discard' }
  | { cmd: 'record_save'; name: string; overwrite?: boolean }
  | { cmd: 'record_offset'; ms: number };

export type CmdKind = Cmd['cmd'];

/** `next` or `prev` naming the row it was pressed on (the current row and the name it shows), so
    that a press the setlist has already moved past (the song ended and the next one began on its
    own) does not move it once more; without a current row, the bare command.  */
export function stepCommand(kind: 'next' | 'prev', setlist: { current?: number | null; rows: { name: string }[] }): Cmd {
  const row = setlist.current;
  if (row === null || row === undefined || row >= setlist.rows.length) return { cmd: kind };
  return { cmd: kind, from: row, expect: setlist.rows[row].name };
}

/** The command of one kind.  */
export type CmdOf<K extends CmdKind> = Extract<Cmd, { cmd: K }>;

/** Carries one command to the host: true when the host took it, false after its refusal went
    to the error toast.  */
export type Send = (cmd: Cmd) => Promise<boolean>;

/** Sends one command and yields the host's answer, or fails with the host's text.  */
export type CallCore = (cmd: Cmd) => Promise<HostReply>;

type NoArgs = Record<string, never>;

/** The desktop shell's named commands that the page calls (app/shell/router.h lists them all):
    each one's arguments and answer. A refusal arrives as the shell's text.  */
export interface ShellCommands {
  host_call: { args: { cmd: Cmd }; answer: HostReply };
  waveform: { args: { bins: number }; answer: Waveform | null };
  pick_folder: { args: NoArgs; answer: string | null };
  pick_audio_file: { args: NoArgs; answer: string | null };
  pick_loop_file: { args: NoArgs; answer: string | null };
  fetch_chart: { args: { url: string }; answer: [title: string, text: string] };
  remote_status: { args: NoArgs; answer: RemoteStatus };
  remote_set: { args: { on: boolean; newCode: boolean }; answer: RemoteStatus };
  remote_set_lyrics: { args: { on: boolean }; answer: RemoteStatus };
  update_check: { args: NoArgs; answer: UpdateInfo | null };
  update_install: { args: NoArgs; answer: null };
  cloud_status: { args: NoArgs; answer: CloudStatus };
  cloud_login_start: { args: { email: string }; answer: { dev_code?: string | null } | null };
  cloud_login_verify: { args: { email: string; code: string }; answer: null };
  cloud_login_google: { args: NoArgs; answer: null };
  cloud_logout: { args: NoArgs; answer: null };
  cloud_open_account: { args: { page?: string | null }; answer: null };
  cloud_songs: { args: NoArgs; answer: CloudSong[] };
  cloud_upload: { args: { name: string; root: string }; answer: null };
  cloud_upload_zip: { args: { path: string; name: string }; answer: null };
  cloud_cancel: { args: NoArgs; answer: null };
  cloud_pick_zip: { args: NoArgs; answer: string | null };
  cloud_check_zip: { args: { path: string }; answer: { name: string; tracks: number; size: number; max: number } };
  cloud_download: { args: { name: string; root: string }; answer: null };
  cloud_download_zip: { args: { name: string }; answer: string | null };
  cloud_delete: { args: { name: string }; answer: null };
  cloud_sections: { args: { name: string; root: string; files: string[] }; answer: AutoOutcome };
}

export type ShellCommand = keyof ShellCommands;
export type ShellArgs<N extends ShellCommand> = ShellCommands[N]['args'];
export type ShellAnswer<N extends ShellCommand> = ShellCommands[N]['answer'];
