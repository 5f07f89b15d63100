import { describe, expect, it } from "vitest";
import { envMetadata, getEnvLabel } from "./envLabels";

describe("getEnvLabel", () => {
  it.each<[string, unknown, string | undefined]>([
    ["JSON text", '{"envLabel":"dev"}', "dev"],
    ["a decoded object", { envLabel: "production" }, "production"],
    ["text that is not JSON", "{envLabel: dev", undefined],
    ["another label", '{"envLabel":"prod"}', undefined],
    ["a label that is no text", '{"envLabel":1}', undefined],
    ["empty text", "", undefined],
    ["JSON null", "null", undefined],
    ["a JSON text of the key alone", '"dev"', undefined],
    ["an inherited name", '{"envLabel":"toString"}', undefined],
    ["nothing", undefined, undefined],
  ])("reads %s", (_, metadata, label) => {
    expect(getEnvLabel(metadata)).toBe(label);
  });

  it("round-trips through the metadata text, and no label means no metadata", () => {
    expect(getEnvLabel(envMetadata("staging"))).toBe("staging");
    expect(envMetadata(undefined)).toBeUndefined();
  });
});
