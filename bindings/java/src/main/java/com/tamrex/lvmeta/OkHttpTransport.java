package com.tamrex.lvmeta;

import java.io.IOException;
import java.util.Map;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.TimeUnit;
import okhttp3.Call;
import okhttp3.Callback;
import okhttp3.OkHttpClient;
import okhttp3.ResponseBody;
import okio.BufferedSource;

/**
 * A {@link Transport} on the app's own {@link OkHttpClient}: requests go
 * through its dispatcher ({@link Call#enqueue}), connection pool,
 * interceptors and {@link okhttp3.Cache} (a cached answer is served without
 * a request, as the services' Cache-Control allows), with this transport's
 * timeouts and User-Agent on top. No thread waits for an answer: the
 * dispatcher's own threads read it. The dispatcher's per-host limit
 * ({@code maxRequestsPerHost}, 5 by default) bounds the requests in flight
 * to one service. Cancelling a request cancels its OkHttp call. Failure
 * texts never carry the request URL's key.
 */
public final class OkHttpTransport implements Transport {
    private final OkHttpClient client;
    private final HttpSettings settings;

    private OkHttpTransport(OkHttpClient client, HttpSettings settings) {
        this.client = client;
        this.settings = settings;
    }

    /**
     * @param client the app's client (not changed: a derived client shares its resources)
     * @param settings timeouts, User-Agent, body cap and overrides
     * @return the transport
     */
    public static OkHttpTransport create(OkHttpClient client, HttpSettings settings) {
        OkHttpClient derived = client.newBuilder()
                                     .connectTimeout(settings.connectTimeout().toMillis(), TimeUnit.MILLISECONDS)
                                     .callTimeout(settings.totalTimeout().toMillis(), TimeUnit.MILLISECONDS)
                                     .followRedirects(false)
                                     .build();
        return new OkHttpTransport(derived, settings);
    }

    @Override
    public CompletableFuture<Response> send(Request request) {
        okhttp3.Request.Builder built;
        try {
            built = new okhttp3.Request.Builder().url(settings.target(request.url()))
                                                 .header("User-Agent", settings.userAgent());
            for (Map.Entry<String, String> h : request.headers().entrySet()) built.header(h.getKey(), h.getValue());
        } catch (IllegalArgumentException e) {
            return CompletableFuture.failedFuture(new IOException("invalid request " + Texts.safe(request.url())));
        }
        Call call = client.newCall(built.build());
        CompletableFuture<Response> answer = new CompletableFuture<>() {
            @Override
            public boolean cancel(boolean interrupt) {
                call.cancel();
                return super.cancel(interrupt);
            }
        };
        call.enqueue(new Callback() {
            @Override
            public void onFailure(Call c, IOException e) {
                // OkHttp's texts may name the URL, and with it the key.
                answer.completeExceptionally(new IOException(Texts.describe(e)));
            }

            @Override
            public void onResponse(Call c, okhttp3.Response r) {
                try (r) {
                    answer.complete(Response.of(r.code(), read(r.body()), r.headers().toMultimap()));
                } catch (IOException e) {
                    answer.completeExceptionally(new IOException(Texts.describe(e)));
                } catch (RuntimeException e) {
                    answer.completeExceptionally(e);
                }
            }
        });
        return answer;
    }

    private byte[] read(ResponseBody body) throws IOException {
        if (body == null) return new byte[0];
        long cap = settings.maxBodyBytes();
        if (body.contentLength() > cap) throw new IOException("answer larger than " + cap + " bytes");
        BufferedSource source = body.source();
        if (source.request(cap + 1)) throw new IOException("answer larger than " + cap + " bytes");
        return source.readByteArray();
    }
}
