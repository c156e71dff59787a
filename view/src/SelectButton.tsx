import { UploadIcon } from "./icons";

interface Props {
  probing: boolean;
  disabled: boolean;
  onSelect: () => void;
}

/** The large button shown before a video plays. */
export function SelectButton({ probing, disabled, onSelect }: Props) {
  return (
    <button
      type="button"
      class="w-full border-2 border-dashed border-gray-300 rounded-lg p-8 text-center cursor-pointer hover:border-gray-400 hover:bg-gray-50 transition-all disabled:opacity-50 disabled:cursor-not-allowed"
      disabled={disabled}
      onClick={onSelect}
    >
      {probing ? (
        <span class="text-gray-600">Reading video info...</span>
      ) : (
        <div class="flex flex-col items-center">
          <UploadIcon class="w-10 h-10 text-gray-400 mb-2" />
          <span class="font-medium text-blue-600">Select Video File</span>
          <span class="text-sm text-gray-500 mt-1">
            MP4, MKV, MOV, AVI, WebM — any size
          </span>
        </div>
      )}
    </button>
  );
}
