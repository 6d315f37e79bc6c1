side=client port=15579 cmd=iperf3 -c 127.0.0.1 -p 15579 -i 0.01 --forceflush -t 1
exit=1
