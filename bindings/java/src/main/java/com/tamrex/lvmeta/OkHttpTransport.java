package com.tamrex.lvmeta;

import java.io.IOException;
import java.util.concurrent.TimeUnit;
import okhttp3.OkHttpClient;
import okhttp3.Request;
import okhttp3.ResponseBody;
import okio.BufferedSource;

/**
 * A {@link Transport} on the app's own {@link OkHttpClient}: its connection
 * pool, dispatcher, interceptors and {@link okhttp3.Cache} are shared (a
 * cached answer is served without a request, as the services'
 * Cache-Control allows), with this transport's timeouts and User-Agent on
 * top. Failure texts never carry the request URL's key.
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
    public Response get(String url) throws IOException {
        Request request;
        try {
            request = new Request.Builder().url(settings.target(url))
                                           .header("User-Agent", settings.userAgent())
                                           .build();
        } catch (IllegalArgumentException e) {
            throw new IOException("invalid request URL " + Texts.safe(url));
        }
        try (okhttp3.Response answer = client.newCall(request).execute()) {
            ResponseBody body = answer.body();
            byte[] bytes = new byte[0];
            if (body != null) {
                long cap = settings.maxBodyBytes();
                if (body.contentLength() > cap) throw new IOException("answer larger than " + cap + " bytes");
                BufferedSource source = body.source();
                if (source.request(cap + 1)) throw new IOException("answer larger than " + cap + " bytes");
                bytes = source.readByteArray();
            }
            return Response.of(answer.code(), bytes, answer.headers().toMultimap());
        } catch (IOException e) {
            // OkHttp's texts may name the URL, and with it the key.
            throw new IOException(Texts.describe(e));
        }
    }
}
