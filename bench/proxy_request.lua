-- wrk script: asks the proxy wrk connects to for the absolute URL in BENCH_URL (unset: wrk's
-- own URL, for the direct baseline), and prints one machine-readable result line.
local url = os.getenv("BENCH_URL")
if url and url ~= "" then
    wrk.path = url
    wrk.headers["Host"] = url:match("^%a+://([^/]+)")
end

done = function(summary, latency, requests)
    local e = summary.errors
    io.write(string.format("RESULT requests %d duration_us %d bytes %d errors %d status %d " ..
                           "p50 %d p90 %d p99 %d mean %.1f\n",
                           summary.requests, summary.duration, summary.bytes,
                           e.connect + e.read + e.write + e.timeout, e.status,
                           latency:percentile(50), latency:percentile(90),
                           latency:percentile(99), latency.mean))
end
