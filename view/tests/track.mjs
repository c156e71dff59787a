// A track as probe_tracks answers it, for the page's tests.
export const track = (index, kind, codec, more = {}) => ({
  index,
  kind,
  codec,
  language: "",
  title: "",
  default: false,
  cover: false,
  channel_layout: "",
  width: 0,
  height: 0,
  rotation: 0,
  frame_rate: 0,
  cannot_copy_into: [],
  exact_start_refusal: null,
  ...more,
});
